#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QWidget>

#include "app/commands/PhysicalDevices.h"
#include "app/panel_views/PanelControls.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class QLineEdit;

namespace PanelViews {

// Whether `text`, spaces and tabs trimmed, is a URL with a scheme.
bool canOpenLink(const std::string& text);

struct PhysicalDeviceSectionState {
    bool showsClear = false;
    bool canOpen = false;
    std::vector<std::string> shownRecent;
    std::optional<std::string> moreTitle; // "Show More…" / "Show Less" with 3 links or more
    std::string pushTitle = "Send Push Notification…";
    std::string note = "Network throttling, permissions, gestures, and media need a simulator: Apple "
                       "doesn’t offer them for real devices.";
};

PhysicalDeviceSectionState buildPhysicalDeviceSection(const std::vector<std::string>& recent,
                                                      bool showsAllRecent, const std::string& url);
std::string dump(const PhysicalDeviceSectionState& state);

} // namespace PanelViews

// The panel's content for a connected iPhone or iPad: its app-data card, opening a link on it
// (with the links opened recently on any device, kept in "physicalDevice.recentURLs") and the
// window that sends it a push. Main thread only.
class PhysicalDeviceSection final : public QWidget {
public:
    explicit PhysicalDeviceSection(PhysicalDevice device, QWidget* parent = nullptr);
    ~PhysicalDeviceSection() override;

    const PhysicalDevice& device() const { return device_; }
    const PanelViews::PhysicalDeviceSectionState& state() const { return state_; }
    const std::vector<std::string>& recent() const { return recent_; }
    void setURL(const std::string& url);
    void submit();
    // Opens `link` on the device and puts it first in the recent links; the task ends after the
    // toast.
    tasks::Task<> open(const std::string& link);
    void clearRecent();
    void toggleShowsAllRecent();

private:
    void refresh();
    void drawRows();

    PhysicalDevice device_;
    std::string url_;
    std::vector<std::string> recent_;
    bool showsAllRecent_ = false;
    PanelViews::PhysicalDeviceSectionState state_;
    QLineEdit* field_ = nullptr;
    PanelButton* openButton_ = nullptr;
    // The field and the Open button, kept across redraws of the rows around them.
    QWidget* entry_ = nullptr;
    QWidget* links_ = nullptr;
    // What the link group's rows show: the Clear button, the recent links and the row that shows
    // more or fewer. The Open button follows the field in place, without a redraw.
    DrawnState<std::tuple<bool, std::vector<std::string>, std::optional<std::string>>> drawing_{
        this, [this] { drawRows(); }};
    tasks::Owner owner_;
};
