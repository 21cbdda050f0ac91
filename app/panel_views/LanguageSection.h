#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/DeviceTools.h"
#include "app/commands/SimulatorApps.h"
#include "app/panel_views/PanelControls.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;

namespace PanelViews {

struct LanguageValues {
    std::string language;
    std::string region;
    bool operator==(const LanguageValues&) const = default;
};

// The section's view state and what it is drawn with.
struct LanguageSectionInputs {
    LanguageValues chosen{"en", "US"};
    std::optional<LanguageValues> applied; // last read from or written to the simulator
    bool isApplying = false;
    bool hasTarget = false; // a UDID is selected
    std::string appName;
};

struct ChoiceItem {
    std::string title;
    std::string value;
    bool operator==(const ChoiceItem&) const = default;
};

struct LanguageSectionState {
    std::string languageValue;
    std::vector<ChoiceItem> languageItems;
    std::string regionValue;
    std::vector<ChoiceItem> regionItems;
    std::string buttonTitle;
    bool isProminent = false;
    bool isButtonEnabled = false;
    std::string buttonHelp;
    bool operator==(const LanguageSectionState&) const = default;
};

// True once read and the chosen values differ from the applied ones.
bool hasChanges(const LanguageSectionInputs& inputs);
LanguageSectionState buildLanguageSection(const LanguageSectionInputs& inputs);
// The menus' values after a read: the offered language the read one equals or starts with (on a
// subtag boundary), and the region when it is offered; each else unchanged.
LanguageValues afterRead(const LanguageValues& chosen, const DeviceTools::LanguageAndRegion& read);
// The texts of the state, the long item lists by count.
std::string dump(const LanguageSectionState& state);

} // namespace PanelViews

// The language and region of the simulator the panel shows, with "Apply & Relaunch" for the app
// the panel shows. It reads the simulator's values when it is made and whenever the selected
// device changes (followSelection()); a read that finishes after the selection moved on is
// dropped. A language menu left as the read set it writes back the language the simulator had,
// also one that no offered code matched. Main thread only; the selection must outlive it.
class LanguageSection final : public QWidget {
public:
    LanguageSection(DeviceHubSelection& selection, SimulatorApp app, QWidget* parent = nullptr);
    ~LanguageSection() override;

    const PanelViews::LanguageSectionInputs& inputs() const { return inputs_; }
    const PanelViews::LanguageSectionState& state() const { return state_; }
    // The app the section names; Apply relaunches the app the selection shows when it is pressed,
    // on the simulator read with it.
    void setApp(const SimulatorApp& app);
    // Reads again when the selected UDID differs from the one last read.
    void followSelection();
    void chooseLanguage(const std::string& code);
    void chooseRegion(const std::string& code);
    // The button's action; the task ends after the toast.
    tasks::Task<> apply();
    // The latest read (to wait for it).
    tasks::Task<> loading() const { return loading_; }

private:
    tasks::Task<> load();
    void refresh();
    void drawContent();

    DeviceHubSelection& selection_;
    SimulatorApp app_;
    PanelViews::LanguageSectionInputs inputs_;
    // The identifier the last read found and the menu value it gave, for writing back an
    // untouched language as it was.
    std::optional<std::string> readLanguage_;
    std::optional<std::string> readChoice_;
    std::optional<std::string> loadedUDID_;
    PanelViews::LanguageSectionState state_;
    QWidget* content_ = nullptr;
    DrawnState<PanelViews::LanguageSectionState> drawing_{this, [this] { drawContent(); }};
    tasks::Task<> loading_;
    tasks::Owner owner_;
};
