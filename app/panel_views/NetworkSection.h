#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/SimulatorApps.h"
#include "app/panel_views/PanelControls.h"
#include "netplan/NetworkProfile.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"

class DeviceHubSelection;
class NetworkModel;

namespace PanelViews {

// One item of the "Other Speeds" menu: what it shows and the profile it picks.
struct ProfileItem {
    std::string title;
    std::string symbol; // "checkmark" on the current profile's item
    std::string profileID;
    bool operator==(const ProfileItem&) const = default;
};

struct SegmentOption {
    std::string title;
    std::string value;
    bool operator==(const SegmentOption&) const = default;
};

// The section in which the user picks the throttling profile of the app the panel shows: three
// common profiles as segments, the others and the timed scenarios in a menu. The whole section is
// disabled, with a spinner, while the model applies a change.
struct NetworkSectionState {
    bool isEnabled = true;
    bool showsSpinner = false;
    std::vector<SegmentOption> segments;
    std::optional<std::string> selectedSegment; // no segment when the current profile is not one
    std::string otherValue;                     // the "Other Speeds" menu's shown value
    std::vector<ProfileItem> otherItems;
    std::vector<ProfileItem> scenarioItems; // under the header "Flaky Network"
    bool operator==(const NetworkSectionState&) const = default;
};

// "wifi", "5g", "off", as built in.
const std::vector<netplan::NetworkProfile>& quickProfiles();
// The steady built-in profiles that are not quick ones, in their order.
const std::vector<netplan::NetworkProfile>& otherProfiles();

NetworkSectionState buildNetworkSection(const netplan::NetworkProfile& current, bool isBusy);
std::string dump(const NetworkSectionState& state);

} // namespace PanelViews

// Draws the network section for the app the selection shows over the shared model, redrawn when
// that app, the model's choices or its busy state change; a choice applies to the app shown when
// it is made. Main thread only; the selection and the model must outlive the widget.
class NetworkSection final : public QWidget {
public:
    // The model the panel's section uses (the application installs the shared one at start-up);
    // without one the panel shows no network section.
    static NetworkModel* model();
    static void setModel(NetworkModel* model);

    NetworkSection(DeviceHubSelection& selection, NetworkModel& network, QWidget* parent = nullptr);
    ~NetworkSection() override;

    const PanelViews::NetworkSectionState& state() const { return state_; }
    // A segment's value: the built-in profile of that id, when there is one.
    void chooseSegment(const std::string& id);
    void chooseProfile(const std::string& id);
    void refresh();

private:
    void read();
    void draw();
    void drawContent();

    DeviceHubSelection& selection_;
    NetworkModel& network_;
    PanelViews::NetworkSectionState state_;
    QWidget* content_ = nullptr;
    DrawnState<PanelViews::NetworkSectionState> drawing_{this, [this] { drawContent(); }};
    tasks::Follower follower_;
    tasks::Owner owner_;
};
