/*
 * Turns the current throttling profile and the model's busy flag into a plain NetworkSectionState,
 * and builds the section's widgets from that state. Control runs in a loop: read() takes the shown
 * app's profile into state_, draw() hands state_ to drawing_, and drawContent() rebuilds the row
 * of segments and the menu from it. A click goes through chooseProfile() to the model and leaves
 * state_ alone, so state_ takes up a choice only at a later read(). The profile lists and the
 * installed model pointer are function-local statics shared by the whole process.
 */
#include "app/panel_views/NetworkSection.h"

#include "app/tracking/DeviceHubSelection.h"

#include <sstream>

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/network/NetworkModel.h"
#include "app/panel_views/PanelControls.h"
#include "platform/symbols/SymbolIcons.h"

namespace PanelViews {

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// An id with no built-in profile is skipped, and the segments follow the order of the ids here.
const std::vector<netplan::NetworkProfile>& quickProfiles() {
    static const std::vector<netplan::NetworkProfile> profiles = [] {
        std::vector<netplan::NetworkProfile> list;
        for (const char* id : {"wifi", "5g", "off"})
            if (auto profile = netplan::NetworkProfile::profile(id))
                list.push_back(*profile);
        return list;
    }();
    return profiles;
}

const std::vector<netplan::NetworkProfile>& otherProfiles() {
    static const std::vector<netplan::NetworkProfile> profiles = [] {
        std::vector<netplan::NetworkProfile> list;
        // A profile is left out only if it equals a quick one as a whole, not merely by id. What
        // remains keeps the order of basic().
        for (const auto& profile : netplan::NetworkProfile::basic())
            if (std::find(quickProfiles().begin(), quickProfiles().end(), profile) == quickProfiles().end())
                list.push_back(profile);
        return list;
    }();
    return profiles;
}

// Depends on its arguments and the built-in lists alone, so equal input gives an equal state that
// can be compared or dumped without a widget.
NetworkSectionState buildNetworkSection(const netplan::NetworkProfile& current, bool isBusy) {
    NetworkSectionState state;
    state.isEnabled = !isBusy;
    state.showsSpinner = isBusy;
    bool isQuick = false;
    for (const auto& profile : quickProfiles()) {
        state.segments.push_back({profile.name, profile.id});
        // The segment is matched by id, while isQuick below needs the whole profile to be equal. A
        // profile with a quick id but other contents therefore selects the segment and still shows
        // its own name as the menu's value.
        if (profile.id == current.id)
            state.selectedSegment = current.id;
        isQuick = isQuick || profile == current;
    }
    // With "off" current, its segment is selected and the menu reads "None". With "unlimited"
    // current, no segment is selected and the menu reads "No Limit".
    if (isQuick)
        state.otherValue = "None";
    else if (current.id == "unlimited")
        state.otherValue = "No Limit";
    else
        state.otherValue = current.name;
    const auto item = [&](const netplan::NetworkProfile& profile, bool scenario) {
        ProfileItem entry;
        // Only the steady list gets the longer title; a scenario keeps its own name whatever its
        // id.
        entry.title = !scenario && profile.id == "unlimited" ? "No Limit (Mac’s connection)" : profile.name;
        entry.symbol = profile == current ? "checkmark" : profile.symbol;
        entry.profileID = profile.id;
        return entry;
    };
    for (const auto& profile : otherProfiles())
        state.otherItems.push_back(item(profile, false));
    for (const auto& profile : netplan::NetworkProfile::scenarios())
        state.scenarioItems.push_back(item(profile, true));
    return state;
}

// Gives a text form of the state: while busy it starts with "disabled spinner", and the selected
// segment stands in brackets. With no selection the comparison with the empty optional is false
// for each segment, so none is bracketed.
std::string dump(const NetworkSectionState& state) {
    std::ostringstream out;
    out << (state.isEnabled ? "enabled" : "disabled") << (state.showsSpinner ? " spinner" : "") << "\n";
    out << "segments:";
    for (const auto& segment : state.segments)
        out << " " << (state.selectedSegment == segment.value ? "[" + segment.title + "]" : segment.title);
    out << "\nOther Speeds: " << state.otherValue << "\n";
    for (const auto& entry : state.otherItems)
        out << "  " << entry.title << " (" << entry.symbol << ")\n";
    out << "  Flaky Network\n";
    for (const auto& entry : state.scenarioItems)
        out << "    " << entry.title << " (" << entry.symbol << ")\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

namespace {

NetworkModel*& installedModel() {
    static NetworkModel* model = nullptr;
    return model;
}

} // namespace

NetworkModel* NetworkSection::model() {
    return installedModel();
}

// Only the pointer is stored, without taking ownership, so the model must stay alive while it is
// installed. Sections already built keep the reference they were constructed with.
void NetworkSection::setModel(NetworkModel* model) {
    installedModel() = model;
}

NetworkSection::NetworkSection(DeviceHubSelection& selection, NetworkModel& network, QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , network_(network) {
    setObjectName("networkSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The shown profile is the shown app's: both are read under the follower.
    follower_.follow([this] { read(); }, [this] { draw(); });
}

NetworkSection::~NetworkSection() = default;

void NetworkSection::chooseSegment(const std::string& id) {
    chooseProfile(id);
}

void NetworkSection::chooseProfile(const std::string& id) {
    // The app shown now, read once as the choice is made.
    const auto target = selection_.appTarget();
    if (!target)
        return;
    // An id that names no built-in profile changes nothing.
    if (const auto profile = netplan::NetworkProfile::profile(id))
        network_.setProfile(*profile, target->app);
}

// The order matters: draw() shows whatever state_ holds, so it has to follow read().
void NetworkSection::refresh() {
    read();
    draw();
}

void NetworkSection::read() {
    const auto target = selection_.appTarget();
    // With no app shown, the section presents "unlimited". That lookup is dereferenced unchecked,
    // so the id must stay among the built-in profiles.
    const auto profile =
        target ? network_.profile(target->app) : *netplan::NetworkProfile::profile("unlimited");
    state_ = buildNetworkSection(profile, network_.isBusy.get());
}

void NetworkSection::draw() {
    drawing_.show(state_);
}

void NetworkSection::drawContent() {
    // The old children go later: the click that caused this rebuild may still be delivered.
    if (content_) {
        // Deferred deletion leaves the old group alive until the event loop runs, so it is hidden
        // at once to keep it from showing beside the new one.
        content_->hide();
        content_->deleteLater();
    }
    auto* group = new SettingsGroup(this);
    content_ = group;
    group->setObjectName("networkGroup");
    group->setEnabled(state_.isEnabled);

    auto* trailing = new QWidget(group);
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    if (state_.showsSpinner) {
        auto* spinner = new QProgressBar(trailing);
        spinner->setObjectName("spinner");
        // An equal minimum and maximum puts the bar in its busy mode, which shows activity without
        // a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(16, 6);
        line->addWidget(spinner);
    }
    std::vector<Segments::Option> options;
    for (const auto& segment : state_.segments)
        options.push_back({segment.title, segment.value});
    auto* segments =
        new Segments(options, state_.selectedSegment,
                     owner_.guarded([this](const std::string& id) { chooseSegment(id); }), trailing);
    segments->setObjectName("segments");
    line->addWidget(segments);
    group->add(new SettingsRow("network", "Network", std::nullopt, false, trailing));

    auto* menu = new ValueMenu(state_.otherValue, group);
    menu->setObjectName("otherSpeeds");
    // The handler copies the profile id because entry refers into state_, which the next read()
    // replaces while the menu may still exist.
    const auto addItem = [this, menu](const ProfileItem& entry) {
        auto* action = menu->itemMenu()->addAction(QString::fromStdString(entry.title), this,
                                                   [this, id = entry.profileID] { chooseProfile(id); });
        // The symbol's name is kept on the action as data, since the icon alone cannot be turned
        // back into it.
        action->setData(QString::fromStdString(entry.symbol));
        action->setIcon(symbols::symbolIcon(entry.symbol));
    };
    for (const auto& entry : state_.otherItems)
        addItem(entry);
    menu->itemMenu()->addSection("Flaky Network");
    for (const auto& entry : state_.scenarioItems)
        addItem(entry);
    // This is the group's last row, so it is built without a divider, unlike the one above.
    group->add(new SettingsRow("speedometer", "Other Speeds", std::nullopt, true, menu));
    layout()->addWidget(group);
}
