#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/Permissions.h"
#include "app/commands/SimulatorApps.h"
#include "app/panel_views/PanelControls.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class QVBoxLayout;

namespace PanelViews {

struct PermissionButtonState {
    PermissionAction action;
    std::string symbol; // the ".fill" variant when current
    bool isCurrent = false;
    std::string hint;
    bool operator==(const PermissionButtonState&) const = default;
};

struct PermissionRowState {
    PermissionService service;
    std::string symbol;
    std::string title;
    std::vector<PermissionButtonState> buttons; // grant, revoke, reset
    bool operator==(const PermissionRowState&) const = default;
};

struct PermissionsSectionState {
    std::string bulkSymbol = "hand.raised";
    std::string bulkTitle = "Permissions";
    std::string bulkSubtitle = "On every simulator with this app";
    std::string bulkValue = "All";
    std::vector<std::pair<std::string, PermissionAction>> bulkItems;
    std::vector<PermissionRowState> rows;
    std::string toggleTitle;
    bool isEnabled = true;
    // The poll restarts whenever this changes: the simulator, one space, the bundle identifier.
    std::string taskKey;
    bool operator==(const PermissionsSectionState&) const = default;
};

// The services listed while the section shows the common ones.
const std::vector<PermissionService>& commonPermissionServices();
std::string permissionActionWord(PermissionAction action);

// `state` answers the last known state of a service for the shown app and simulator.
PermissionsSectionState
buildPermissionsSection(const SimulatorApp& app, const std::optional<std::string>& udid,
                        const std::function<std::optional<PermissionAction>(PermissionService)>& state,
                        bool showsAll, bool isWorking);
std::string dump(const PermissionsSectionState& state);

} // namespace PanelViews

// Reads one app's permission states on one simulator at once and then every 2 s (plus the time a
// read takes) until it is destroyed; destroying it ends a pending sleep at once. One poll per
// shown section and key: the section replaces it when the app or the simulator changes.
// Main thread only; the model and the clock outlive it.
class PermissionPoll {
public:
    static constexpr tasks::Duration interval = std::chrono::seconds(2);

    PermissionPoll(Permissions& permissions, SimulatorApp app, std::optional<std::string> udid,
                   tasks::Clock& clock);
    PermissionPoll(const PermissionPoll&) = delete;
    PermissionPoll& operator=(const PermissionPoll&) = delete;

    const std::string& key() const { return key_; }

private:
    tasks::Task<> loop();

    Permissions& permissions_;
    SimulatorApp app_;
    std::optional<std::string> udid_;
    tasks::Clock& clock_;
    std::string key_;
    tasks::Owner owner_;
};

// The permissions of the selected simulator app: a bulk row (grant, revoke or reset every service),
// one row per service with three action buttons, and a row that shows all fourteen services or
// the five common ones. Disabled while a change is applied. Main thread only.
class PermissionsSection final : public QWidget {
public:
    PermissionsSection(Permissions& permissions, tasks::Clock& clock = tasks::Clock::shared(),
                       QWidget* parent = nullptr);
    ~PermissionsSection() override;

    // The app and simulator shown; a new key restarts the poll.
    void show(const SimulatorApp& app, const std::optional<std::string>& udid);
    const PanelViews::PermissionsSectionState& state() const { return state_; }
    bool showsAll() const { return showsAll_; }
    void toggleShowsAll();
    // Ends the poll (the section is being taken away); show() starts it again.
    void stop() { poll_.reset(); }
    void apply(PermissionAction action, std::optional<PermissionService> service);
    const PermissionPoll* poll() const { return poll_.get(); }

private:
    void refresh();
    void drawContent();

    Permissions& permissions_;
    tasks::Clock& clock_;
    std::optional<SimulatorApp> app_;
    std::optional<std::string> udid_;
    bool showsAll_ = false;
    PanelViews::PermissionsSectionState state_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    DrawnState<PanelViews::PermissionsSectionState> drawing_{this, [this] { drawContent(); }};
    std::unique_ptr<PermissionPoll> poll_;
    tasks::Subject::Subscription subscription_;
    tasks::Owner owner_;
};
