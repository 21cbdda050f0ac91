/*
 * Turns the panel's current app into three action rows and a menu of data folders. A builder makes
 * a plain state from a list of locations, and refresh() makes widgets from that state inside one
 * group that it replaces as a whole. Clicks come back to the section's methods, which read the
 * selection again instead of using what was current when the rows were drawn. Nothing here follows
 * the selection: a change of app reaches the folder items when the menu opens or refresh() is
 * called.
 */
#include "app/panel_views/AppActionsSection.h"

#include <sstream>

#include <QMenu>
#include <QVBoxLayout>

#include "app/flows/AppSnapshotFlow.h"
#include "app/panel_views/PanelControls.h"
#include "app/push/ui/ActionWindows.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/symbols/SymbolIcons.h"

namespace PanelViews {

AppActionsSectionState buildAppActionsSection(const std::vector<AppDataLocation>& locations) {
    AppActionsSectionState state;
    // refresh() pairs these rows with its actions by position, so both lists keep one order. No
    // row is marked last, because the folder row is added after them.
    state.rows = {{"link", "Open URL…", false},
                  {"bell.badge", "Send Push Notification…", false},
                  {"clock.arrow.circlepath", "Save App Data Snapshot", false}};
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const auto& location = locations[index];
        // With an error code a failed check yields false instead of throwing, and the folder is
        // listed as disabled, like one without a url.
        std::error_code error;
        const bool exists = location.url && std::filesystem::exists(*location.url, error);
        // Missing folders stay in the list, so the index still fits locations(): with the second
        // of three missing, the items carry 0, 1 and 2, and 1 is disabled.
        state.folders.push_back(
            {(location.indented ? "\u2003" : "") + location.title, location.symbol, exists, index});
    }
    return state;
}

std::string dump(const AppActionsSectionState& state) {
    std::ostringstream out;
    for (const auto& row : state.rows)
        out << row.symbol << " " << row.title << " >\n";
    out << "folder " << state.dataTitle << " [" << state.dataValue << "]\n";
    for (const auto& folder : state.folders)
        out << "  [" << folder.symbol << "] " << folder.title << (folder.isEnabled ? "" : " (disabled)")
            << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

AppActionsSection::AppActionsSection(DeviceHubSelection& panel, QWidget* parent)
    : QWidget(parent)
    , panel_(panel) {
    setObjectName("appActionsSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh();
}

std::vector<AppDataLocation> AppActionsSection::locations() const {
    return locations(panel_.appTarget());
}

std::vector<AppDataLocation>
AppActionsSection::locations(const std::optional<DeviceHubSelection::AppTarget>& target) {
    if (!target || !target->install)
        return {};
    return AppDataLocation::locations(*target->install, target->app.id);
}

// Each action reads the app, its simulator and its install there once, as it is asked, and acts
// on that reading alone.
void AppActionsSection::openURLWindow() {
    if (const auto target = panel_.appTarget())
        ActionWindows::deepLink().show(target->app, target->udid);
}

void AppActionsSection::openPushWindow() {
    if (const auto target = panel_.appTarget())
        ActionWindows::push().show(target->app, target->udid);
}

void AppActionsSection::saveSnapshot() {
    const auto target = panel_.appTarget();
    if (!target || !target->install)
        return;
    flows::saveAppSnapshot(target->app, *target->install);
}

void AppActionsSection::openFolder(std::size_t index) {
    // The list is made anew at the click; index 2 does nothing if two entries are left.
    const auto list = locations();
    if (index < list.size())
        list[index].open();
}

void AppActionsSection::refresh() {
    state_ = buildAppActionsSection(locations());
    // Deletion waits for the event loop, so a refresh() started by one of the old group's own
    // signals does not destroy its sender. Hidden, the old group takes no room in the layout
    // meanwhile.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    auto* group = new SettingsGroup(this);
    content_ = group;
    // One action for each row of the state; a fourth row without a fourth action would index past
    // the end.
    const std::vector<std::function<void()>> actions = {
        [this] { openURLWindow(); }, [this] { openPushWindow(); }, [this] { saveSnapshot(); }};
    for (std::size_t index = 0; index < state_.rows.size(); ++index) {
        const auto& row = state_.rows[index];
        auto* action = new ActionRow(row.symbol, row.title, row.isLast, actions[index], group);
        action->setObjectName(QString::fromStdString(row.symbol));
        group->add(action);
    }
    auto* menu = new ValueMenu(state_.dataValue, group);
    menu->setObjectName("appDataMenu");
    // Rebuilt when opened: folders come and go while the section is shown.
    QObject::connect(menu->itemMenu(), &QMenu::aboutToShow, menu, [this, menu] {
        state_ = buildAppActionsSection(locations());
        menu->itemMenu()->clear();
        for (const auto& folder : state_.folders) {
            // The index is copied into the closure, since the next opening replaces the folders
            // that the loop refers to.
            auto* item = menu->itemMenu()->addAction(symbols::symbolIcon(folder.symbol),
                                                     QString::fromStdString(folder.title),
                                                     [this, index = folder.index] { openFolder(index); });
            item->setEnabled(folder.isEnabled);
        }
    });
    group->add(new SettingsRow("folder", state_.dataTitle, std::nullopt, true, menu));
    layout()->addWidget(group);
}
