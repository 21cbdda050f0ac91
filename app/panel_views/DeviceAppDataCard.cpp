/*
 * Turns the app list, the picked app, its snapshots and the running action into one plain state
 * value, and draws that value as a group of rows. The members behind it change when a background
 * reading arrives, an app is picked or an action starts or ends; refresh() then builds the state
 * anew and hands it to `drawing_`, whose callback is drawContent(). Row clicks lead to the shared
 * action table, and work started there is followed by run() and finish(), with `working_` set in
 * between. Whatever is read across an await is checked against the current device or app before it
 * is stored.
 */
#include "app/panel_views/DeviceAppDataCard.h"

#include <sstream>

#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/snapshots/DeviceAppData.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/NoDestructor.h"
#include "platform/tasks/MainThread.h"

namespace PanelViews {

namespace {
// The one status text that is also compared: download() passes it to run(), and
// buildDeviceAppDataCard() finds the spinner's row by it. With another text in either place the
// spinner would show on the app row.
const char* const downloading = "Downloading…";
}

// Returns a copy, so callers can hold the app across an await or a question while `apps_` is
// replaced. A picked ID that is not listed is no error: apps a and b with the ID c give a.
std::optional<DeviceApp> selectedDeviceApp(const std::vector<DeviceApp>& apps,
                                           const std::optional<std::string>& appID) {
    if (appID)
        for (const auto& app : apps)
            if (app.id == *appID)
                return app;
    if (apps.empty())
        return std::nullopt;
    return apps.front();
}

std::string snapshotSubtitle(const DeviceSnapshot& snapshot) {
    // The SI format counts in powers of 1000 with one decimal here: 1234567 bytes read "1.2 MB" in
    // an English locale.
    const QString size = QLocale().formattedDataSize(snapshot.size, 1, QLocale::DataSizeSIFormat);
    return DeviceAppData::abbreviatedDateTime(snapshot.date) + " · " + size.toStdString();
}

// Works from its arguments alone and touches no widget. `working` is the status text of the
// running action, or nothing when the card is idle.
DeviceAppDataCardState buildDeviceAppDataCard(const std::vector<DeviceApp>& apps,
                                              const std::optional<std::string>& appID,
                                              const std::vector<DeviceSnapshot>& snapshots, bool isLoading,
                                              const std::optional<std::string>& working) {
    DeviceAppDataCardState state;
    // The other fields keep their defaults in this case, so readers of the state must test
    // `emptySubtitle` first, as dump() and drawContent() do.
    if (apps.empty()) {
        state.emptySubtitle = isLoading ? "Loading apps…" : "Apps you run from Xcode show up here.";
        state.emptySpinner = isLoading;
        return state;
    }
    const auto app = selectedDeviceApp(apps, appID);
    state.appValue = app ? app->name : "Choose";
    for (const auto& each : apps)
        state.appMenu.emplace_back(each.name, each.id);
    // One action runs at a time, so at most one of these two spinners is on: "Saving snapshot…"
    // turns the app row's, the download text the Download row's.
    state.appRowSpinner = working && *working != downloading;
    state.downloadSpinner = working && *working == downloading;
    state.actionsEnabled = !working;
    // Marks the bottom row of the group. Without snapshots that is Download; with three it is the
    // snapshot at index 2, since 2 + 1 equals the size.
    state.downloadIsLast = snapshots.empty();
    for (std::size_t index = 0; index < snapshots.size(); ++index)
        state.snapshots.push_back({snapshots[index].id, snapshots[index].name,
                                   snapshotSubtitle(snapshots[index]), index + 1 == snapshots.size()});
    return state;
}

// Writes one line per row, in the order they are drawn. A running download with no snapshots gives
// "Download (spinner) [off] (last)".
std::string dump(const DeviceAppDataCardState& state) {
    std::ostringstream out;
    if (state.emptySubtitle) {
        out << "App Data / " << *state.emptySubtitle << (state.emptySpinner ? " (spinner)" : "") << "\n";
        return out.str();
    }
    out << "App Data" << (state.appRowSpinner ? " (spinner)" : "") << " [" << state.appValue << "]\n";
    out << "Save Snapshot" << (state.actionsEnabled ? "" : " [off]") << "\n";
    out << "Download" << (state.downloadSpinner ? " (spinner)" : "") << (state.actionsEnabled ? "" : " [off]")
        << (state.downloadIsLast ? " (last)" : "") << "\n";
    for (const auto& row : state.snapshots)
        out << row.title << (state.actionsEnabled ? "" : " [off]") << (row.isLast ? " (last)" : "") << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

// The table is made on the first call and handed out by mutable reference. The card's methods ask
// for it at each click, so a replaced member counts from the next click on. The arguments follow
// the order of the struct's members.
DeviceAppDataActions& DeviceAppDataActions::shared() {
    static platform::NoDestructor<DeviceAppDataActions> actions(
        DeviceAppData::askSnapshotName, DeviceAppData::saveSnapshot, DeviceAppData::downloadContainer,
        DeviceAppData::confirmRestore, DeviceAppData::restoreSnapshot, DeviceAppData::deleteSnapshot);
    return *actions;
}

DeviceAppDataCard::DeviceAppDataCard(PhysicalDevice device, QWidget* parent)
    : QWidget(parent)
    , device_(std::move(device))
    , layout_(new QVBoxLayout(this)) {
    setObjectName("appDataCard");
    layout_->setContentsMargins(0, 0, 0, 0);
    refresh();
    load_ = loadApps();
}

DeviceAppDataCard::~DeviceAppDataCard() = default;

void DeviceAppDataCard::setDevice(const PhysicalDevice& device) {
    // Compared before `device_` is overwritten. The same device with new details keeps its app
    // list, and later actions get the new details.
    const bool other = device.id != device_.id;
    device_ = device;
    if (other)
        load_ = loadApps();
}

tasks::Task<> DeviceAppDataCard::loadApps() {
    isLoading_ = true;
    refresh();
    // Copied because `device_` can change during the wait; the same copy then tells whose list
    // came back. A dropped list leaves `isLoading_` alone, as the load for the newer device clears
    // it.
    const std::string id = device_.id;
    auto list =
        co_await owner_.guard(tasks::background([id] { return PhysicalDeviceTools::apps(id, true); }));
    // A list of the device shown before would offer its apps on this one.
    if (device_.id != id)
        co_return;
    apps_ = std::move(list);
    isLoading_ = false;
    // Only after `apps_` is set: readSnapshots() resolves the app from it.
    reloadSnapshots();
    refresh();
}

void DeviceAppDataCard::reloadSnapshots() {
    // Replacing the handle does not stop an earlier reading. It still finishes, and its own check
    // after the wait decides whether its list counts.
    snapshotsLoad_ = readSnapshots();
}

tasks::Task<> DeviceAppDataCard::readSnapshots() {
    const auto app = selectedDeviceApp(apps_, appID_);
    if (!app) {
        snapshots_.clear();
        refresh();
        co_return;
    }
    // The listing reads a file per snapshot, which may be anything: off the main thread.
    const std::string id = app->id;
    auto list = co_await owner_.guard(tasks::background([id] { return DeviceSnapshotStore::snapshots(id); }));
    // A listing of an app no longer picked is dropped.
    const auto picked = selectedDeviceApp(apps_, appID_);
    // Picked a, then b while a's listing is read: the listing of a arrives, the picked ID is b,
    // and it is dropped. The pick of b has started its own reading.
    if (!picked || picked->id != id)
        co_return;
    snapshots_ = std::move(list);
    refresh();
}

void DeviceAppDataCard::pickApp(const std::string& appID) {
    // An unset ID differs from any string, so the first explicit pick reads the snapshots again
    // even if it names the app already shown.
    const bool changed = appID_ != appID;
    appID_ = appID;
    if (changed)
        reloadSnapshots();
    refresh();
}

// Callers have checked that `working_` is empty. It is set and drawn before the work is followed,
// which turns the rows off.
void DeviceAppDataCard::run(const std::string& status, tasks::Task<> work) {
    working_ = status;
    refresh();
    work_ = finish(std::move(work));
}

tasks::Task<> DeviceAppDataCard::finish(tasks::Task<> work) {
    // The work runs to its end even when the card goes; the card only follows it while it lives.
    co_await owner_.guard(std::move(work));
    // Cleared before the refresh, which would otherwise draw the rows as still busy. The snapshots
    // are read again after whichever action ended, since it may have added one.
    working_.reset();
    reloadSnapshots();
    refresh();
}

void DeviceAppDataCard::saveSnapshot() {
    const auto app = selectedDeviceApp(apps_, appID_);
    auto& actions = DeviceAppDataActions::shared();
    // Calling an empty std::function throws, so both members are tested before the question is
    // asked.
    if (!app || working_ || !actions.askSnapshotName || !actions.saveSnapshot)
        return;
    // The question's event loop runs on: the panel may change device or delete this card before
    // the answer. What the question names is copied first, and the card is reached through `alive`.
    const PhysicalDevice device = device_;
    const QPointer<DeviceAppDataCard> alive(this);
    const auto name = actions.askSnapshotName(*app, device);
    if (!name)
        return;
    // A task runs on without its handle: with the card gone, the work finishes alone.
    auto work = actions.saveSnapshot(*name, *app, device);
    if (alive)
        alive->run("Saving snapshot…", std::move(work));
}

void DeviceAppDataCard::download() {
    const auto app = selectedDeviceApp(apps_, appID_);
    auto& actions = DeviceAppDataActions::shared();
    if (!app || working_ || !actions.downloadContainer)
        return;
    // No answer is awaited here, so the card and `device_` are used directly, without the copies
    // saveSnapshot() needs.
    run(downloading, actions.downloadContainer(*app, device_));
}

// The reference belongs to the caller, such as a row's click handler, and that row can be replaced
// while the question is open.
void DeviceAppDataCard::restore(const DeviceSnapshot& snapshot) {
    const auto app = selectedDeviceApp(apps_, appID_);
    auto& actions = DeviceAppDataActions::shared();
    if (!app || working_ || !actions.confirmRestore || !actions.restoreSnapshot)
        return;
    // As in saveSnapshot(): copies first, then the card only while it lives.
    const DeviceSnapshot chosen = snapshot;
    const PhysicalDevice device = device_;
    const QPointer<DeviceAppDataCard> alive(this);
    if (!actions.confirmRestore(chosen, *app, device))
        return;
    auto work = actions.restoreSnapshot(chosen, *app, device);
    if (alive)
        alive->run("Restoring…", std::move(work));
}

// Needs no picked app. It also bypasses run(): the deletion is over when the call returns, so
// there is no task to follow and only the list has to be read again.
void DeviceAppDataCard::remove(const DeviceSnapshot& snapshot) {
    auto& actions = DeviceAppDataActions::shared();
    if (working_ || !actions.deleteSnapshot)
        return;
    // The deletion asks first: the card may be gone when it returns.
    const DeviceSnapshot chosen = snapshot;
    const std::string deviceName = device_.name;
    const QPointer<DeviceAppDataCard> alive(this);
    actions.deleteSnapshot(chosen, deviceName);
    if (!alive)
        return;
    alive->reloadSnapshots();
    alive->refresh();
}

namespace {

// Null entries are skipped, so a caller can pass an optional spinner inline. The layout makes the
// widgets children of the box, which then owns them.
QWidget* trailing(std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    for (auto* widget : widgets)
        if (widget)
            line->addWidget(widget);
    return box;
}

} // namespace

void DeviceAppDataCard::refresh() {
    state_ = buildDeviceAppDataCard(apps_, appID_, snapshots_, isLoading_, working_);
    // The snapshots go along with the state because the row buttons act on whole snapshots, not
    // just on the texts shown.
    drawing_.show({state_, snapshots_});
}

void DeviceAppDataCard::drawContent() {
    // The old group is given up while `content_` still points to it. Rows are then made anew, so
    // nothing kept in a row survives a redraw.
    retireContent(layout_, content_);
    auto* group = new SettingsGroup(this);
    content_ = group;
    layout_->addWidget(group);
    if (state_.emptySubtitle) {
        group->add(new SettingsRow(std::string("folder"), "App Data", state_.emptySubtitle, true,
                                   state_.emptySpinner ? new Spinner : nullptr));
        return;
    }
    auto* menu = new ValueMenu(state_.appValue);
    menu->setObjectName("appMenu");
    // Each entry carries the ID rather than the name, which keeps two apps of the same name apart.
    for (const auto& [name, id] : state_.appMenu)
        menu->itemMenu()->addAction(QString::fromStdString(name), this, [this, id] { pickApp(id); });
    group->add(new SettingsRow(std::string("folder"), "App Data", std::nullopt, false,
                               trailing({state_.appRowSpinner ? new Spinner : nullptr, menu})));

    auto* save = new ActionRow("clock.arrow.circlepath", "Save Snapshot", false, [this] { saveSnapshot(); });
    save->setObjectName("saveSnapshot");
    save->setEnabled(state_.actionsEnabled);
    group->add(save);

    auto* downloadRow =
        new RowButton(new SettingsRow(std::string("arrow.down.circle"), "Download", std::nullopt,
                                      state_.downloadIsLast, state_.downloadSpinner ? new Spinner : nullptr),
                      false, [this] { download(); });
    downloadRow->setObjectName("download");
    downloadRow->setEnabled(state_.actionsEnabled);
    group->add(downloadRow);

    for (std::size_t index = 0; index < state_.snapshots.size(); ++index) {
        const auto& row = state_.snapshots[index];
        // Relies on `state_.snapshots` and `snapshots_` having the same order and length, so a
        // change to `snapshots_` must be followed by refresh(). Both buttons capture this copy and
        // act on the snapshot drawn, even if the list has been replaced since.
        const DeviceSnapshot snapshot = snapshots_[index];
        auto* restoreButton = new PanelButton("Restore", false);
        restoreButton->setObjectName("restore");
        connect(restoreButton, &QPushButton::clicked, this, [this, snapshot] { restore(snapshot); });
        auto* deleteButton = new QPushButton;
        deleteButton->setObjectName("delete");
        deleteButton->setFlat(true);
        deleteButton->setIcon(symbols::symbolIcon("trash", palette().color(QPalette::PlaceholderText)));
        deleteButton->setStyleSheet("QPushButton { border: none; }");
        connect(deleteButton, &QPushButton::clicked, this, [this, snapshot] { remove(snapshot); });
        HoverHint::attach(deleteButton, "Delete snapshot", HintAlignment::trailing);
        // The date, time and size run on below the buttons; only the name is cut beside them.
        auto* settingsRow = new SettingsRow(std::string("doc.on.doc"), row.title, row.subtitle, row.isLast,
                                            trailing({restoreButton, deleteButton}), nullptr, true);
        settingsRow->setObjectName(QString::fromStdString("snapshot:" + row.id));
        // Qt disables a widget's children with it, so both buttons go off with the row.
        settingsRow->setEnabled(state_.actionsEnabled);
        group->add(settingsRow);
    }
}
