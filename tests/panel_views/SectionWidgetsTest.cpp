#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/capture/ScreenRecorder.h"
#include "app/cleaner/Cleanup.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/Toast.h"
#include "app/panel_views/AppHeader.h"
#include "app/panel_views/DeviceAppDataCard.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/PermissionsSection.h"
#include "app/panel_views/PhysicalDeviceSection.h"
#include "app/panel_views/RecordingControls.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/system/Defaults.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

using namespace PanelViews;
namespace standin = testsupport::standin;

namespace {

// The surroundings of one test: the base brings the tracker, the clock and the device models, and
// this type adds the selection that joins them and a recorder for toasts. Widgets are declared
// after the world in each test, so they are destroyed before the models they refer to.
struct SectionWorld : panelfixtures::TrackerWorld {
    SectionWorld() {
        // Qt needs its application object before the first widget is created, and the tests create
        // theirs right after this constructor.
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
    }
    ~SectionWorld() {
        // Lets the last toast run out on the test's clock.
        clock.advance(std::chrono::seconds(10));
        // Runs what the clock's step has made ready while the recorder is still the surface. Only
        // then is the surface cleared, because the shared pointer would otherwise outlive the
        // member it points to.
        testsupport::drainMainQueue();
        Toasts::setSurface(nullptr);
    }
    testsupport::ToastRecorder toasts;
    DeviceHubSelection selection{tracker, simulators, devices};

    // Gives empty content when no toast was shown, since back() on an empty vector is undefined; a
    // comparison then fails with a readable difference.
    ToastContent lastToast() const { return toasts.shown.empty() ? ToastContent{} : toasts.shown.back(); }
};

// Fills devices and installs with the same identifier, so the app counts as installed on exactly
// that one simulator.
SimulatorApp appOn(const std::string& id, const std::string& name, const std::string& udid) {
    SimulatorApp app;
    app.id = id;
    app.name = name;
    app.devices = {udid};
    app.installs = {{udid, "iPhone 16"}};
    return app;
}

PhysicalDevice deviceFromStandIn(const std::string& id, const std::string& name,
                                 std::set<std::string> caps = {}) {
    return {id, name, std::nullopt, std::nullopt, std::move(caps)};
}

// The widget of type T named `name` below `root` (the panel's widgets have no meta-objects).
template <class T> T* child(const QWidget& root, const char* name) {
    // findChild with T itself would need T's own meta-object, so the search goes by name over
    // plain widgets and the cast picks the type. The result is null when nothing has the name or
    // when the first match has another type. Hidden widgets are found too.
    return dynamic_cast<T*>(root.findChild<QWidget*>(name));
}

} // namespace

TEST(PermissionsSectionPoll, ReadsAtOnceEveryTwoSecondsAndRestartsForAnotherApp) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone 16");
    const auto notes = appOn("com.example.notes", "Notes", udid);
    const auto maps = appOn("com.example.maps", "Maps", udid);
    // Gives the second app a state that differs from the first one's, so the read after the switch
    // can be told from a leftover value.
    standin::check({"simctl", "privacy", udid, "revoke", "photos", maps.id});
    // The shared model: a read still in flight when the test ends has a model to finish on.
    auto& permissions = Permissions::shared();
    PermissionsSection section(permissions, world.clock);
    section.show(notes, udid);
    // The first read, then one sleep of 2 s waiting.
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.clock.pending() == 1; }));
    EXPECT_EQ(world.clock.nextDue(), std::optional<tasks::Duration>(PermissionPoll::interval));

    // A change made elsewhere shows with the next read, 2 s later, not before.
    standin::check({"simctl", "privacy", udid, "grant", "photos", notes.id});
    world.clock.advance(std::chrono::milliseconds(1900));
    // The test clock stands at 1.9 s, just short of the interval. Spinning for 200 ms of real time
    // gives a read that started too early the chance to finish and be noticed.
    testsupport::spinFor(std::chrono::milliseconds(200));
    EXPECT_NE(permissions.state(PermissionService::photos, notes, udid), PermissionAction::grant);
    // 1900 ms and 100 ms make the full 2 s, so the waiting read comes due now.
    world.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return permissions.state(PermissionService::photos, notes, udid) == PermissionAction::grant;
    }));
    // Row 2 is Photos, after Notifications and Camera. Its buttons are grant, revoke and reset in
    // that order, and the filled symbol marks the current state.
    EXPECT_EQ(section.state().rows[2].buttons[0].symbol, "checkmark.circle.fill");

    // Another app: its states are read at once, and only the new loop waits.
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.clock.pending() == 1; }));
    section.show(maps, udid);
    EXPECT_EQ(section.poll()->key(), udid + " com.example.maps");
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return permissions.state(PermissionService::photos, maps, udid) == PermissionAction::revoke;
    }));
    // Exactly one sleep must be waiting. If the loop for the first app had kept running, its sleep
    // would be counted as well and both apps would go on being read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.clock.pending() == 1; }));
    EXPECT_EQ(world.clock.nextDue(), std::optional<tasks::Duration>(PermissionPoll::interval));
    EXPECT_EQ(section.state().rows[2].buttons[1].symbol, "xmark.circle.fill");
}

TEST(PermissionsSectionWidget, ToggleAndApplyDisableTheSection) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone 16");
    const auto notes = appOn("com.example.notes", "Notes", udid);
    // The shared model: a read still in flight when the test ends has a model to finish on.
    auto& permissions = Permissions::shared();
    PermissionsSection section(permissions, world.clock);
    section.show(notes, udid);
    // A new section starts with the five common services; the other nine come with the toggle.
    EXPECT_EQ(section.state().rows.size(), 5u);
    auto* toggle = section.findChild<QAbstractButton*>("showAll");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    EXPECT_TRUE(section.showsAll());
    EXPECT_EQ(section.state().rows.size(), 14u);
    EXPECT_EQ(section.state().toggleTitle, "Show Fewer");

    // The event loop does not run between this call and the next two checks, so they see what
    // apply itself changed and not the outcome of the command.
    section.apply(PermissionAction::grant, PermissionService::photos);
    // Recorded at once, and the whole section is off until the change is done.
    EXPECT_EQ(permissions.state(PermissionService::photos, notes, udid), PermissionAction::grant);
    EXPECT_FALSE(section.state().isEnabled);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !permissions.isWorking(); }));
    // Lets the work queued by the end of the command run before the section's state is read again.
    testsupport::drainMainQueue();
    EXPECT_TRUE(section.state().isEnabled);
    const auto calls = standin::callArguments();
    // Searches the recorded calls for this one instead of comparing the whole list, since the
    // section's own reads may be recorded as well.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"simctl", "privacy", udid, "grant", "photos", notes.id}),
              calls.end());
}

TEST(SimulatorBarDeviceTools, PresetToastsNameTheDeviceTheCommandRanOn) {
    SectionWorld world;
    const auto ada = standin::attachDevice(
        "Ada's iPhone", {"--capabilities", "com.apple.coredevice.feature.simulateStatusBar"});
    const auto bob = standin::attachDevice("Bob's iPhone");
    world.devices.devices.set(
        {deviceFromStandIn(ada, "Ada's iPhone", {"com.apple.coredevice.feature.simulateStatusBar"}),
         deviceFromStandIn(bob, "Bob's iPhone")});
    world.selection.deviceOverride.set(ada);
    SimulatorBar bar(world.selection, world.simulators, world.devices);

    // Entries count from zero, so 1 is the second preset, Low Battery. The returned task is done
    // when the command has ended.
    auto preset = bar.chooseStatusBarEntry(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return preset.isDone(); }));
    EXPECT_EQ(world.lastToast(), (ToastContent{"Low Battery", std::nullopt, "menubar.rectangle", false}));
    EXPECT_EQ(PhysicalDeviceTools::appliedPreset(ada), PhysicalDeviceTools::StatusBarPreset::lowBattery);

    // Makes the simulate command fail from here until the fault is cleared below, after the task
    // has ended.
    standin::setFault("devicectl device simulate", "fail");
    // The command is started while the first device is selected and the selection changes before
    // the event loop runs again. The toast must therefore take its name from the device at the
    // start, not from the selection at the end.
    auto reset = bar.chooseStatusBarEntry(4);
    // The selection moves on while the command runs.
    world.selection.deviceOverride.set(bob);
    ASSERT_TRUE(testsupport::spinUntil([&] { return reset.isDone(); }));
    standin::setFault("devicectl device simulate", "");
    EXPECT_EQ(world.lastToast(),
              (ToastContent{"Didn’t work on Ada's iPhone", std::nullopt, "menubar.rectangle", true}));
    // A failed reset keeps the recorded preset.
    EXPECT_EQ(PhysicalDeviceTools::appliedPreset(ada), PhysicalDeviceTools::StatusBarPreset::lowBattery);
}

TEST(PhysicalDeviceSectionWidget, OpensLinksAndKeepsTheRecentList) {
    SectionWorld world;
    const auto ada = standin::attachDevice("Ada's iPhone");
    PhysicalDeviceSection section(deviceFromStandIn(ada, "Ada's iPhone"));
    auto* open = section.findChild<QAbstractButton*>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled());
    // The spaces and the tab are trimmed: the recent list and the command's arguments below both
    // hold the bare link.
    section.setURL("  myapp://item/1\t");
    EXPECT_TRUE(open->isEnabled());
    // Forgets the calls made so far, so that the search below can only find a call made from here
    // on.
    standin::clearCalls();
    section.submit();
    // The list changes at once; the toast comes with the command's end.
    EXPECT_EQ(section.recent(), (std::vector<std::string>{"myapp://item/1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !world.toasts.shown.empty(); }));
    EXPECT_EQ(world.lastToast(), (ToastContent{"Opened on Ada's iPhone", std::nullopt, "link", false}));
    // The section's app-data card lists the device's apps meanwhile: look for the open among the calls.
    const auto calls = standin::callArguments();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"devicectl", "device", "process", "openURL", "--device", ada,
                                                 "myapp://item/1", "-q"}),
              calls.end());

    // Opening a recent link again moves it up without a copy; the list is stored.
    auto second = section.open("https://example.com/");
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.isDone(); }));
    standin::setFault("devicectl device process", "fail");
    // This one fails, and the link moves up all the same: the list records what was asked to open,
    // not what succeeded.
    auto third = section.open("myapp://item/1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return third.isDone(); }));
    standin::setFault("devicectl device process", "");
    EXPECT_EQ(world.lastToast(), (ToastContent{"Didn’t work on Ada's iPhone",
                                               std::string("Is it unlocked and connected?"), "link", true}));
    EXPECT_EQ(section.recent(), (std::vector<std::string>{"myapp://item/1", "https://example.com/"}));
    // A second section for the same device has seen none of the calls above, so an equal list must
    // have come from the stored defaults.
    PhysicalDeviceSection again(deviceFromStandIn(ada, "Ada's iPhone"));
    EXPECT_EQ(again.recent(), section.recent());

    again.clearRecent();
    // Clearing removes the stored key altogether and does not leave an empty list behind.
    EXPECT_FALSE(platform::Defaults::shared().value("physicalDevice.recentURLs").has_value());
    // A redraw's old widgets live until the queue has run, and findChild would still find the old
    // Clear button before that.
    testsupport::drainMainQueue();
    EXPECT_FALSE(again.state().showsClear);
    EXPECT_EQ(again.findChild<QAbstractButton*>("clearRecent"), nullptr);
}

TEST(DeviceAppDataCardWidget, ListsTheShownDeviceAppsOnly) {
    SectionWorld world;
    const auto ada = standin::attachDevice(
        "Ada's iPhone", {"--app", "com.example.notes,Notes,1.0,1", "--app", "com.example.maps,Maps,2.0,7"});
    const auto bob = standin::attachDevice("Bob's iPhone", {"--app", "com.example.chess,Chess,1.0,1"});
    DeviceAppDataCard card(deviceFromStandIn(ada, "Ada's iPhone"));
    EXPECT_EQ(dump(card.state()), "App Data / Loading apps… (spinner)\n");
    // The panel moves to another device before the first list arrives: that list is dropped.
    card.setDevice(deviceFromStandIn(bob, "Bob's iPhone"));
    auto first = card.appsLoaded();
    // Waits for the loading flag as well as for the task, so that the list checked below belongs
    // to the device shown now.
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.isDone() && !card.isLoading(); }));
    testsupport::drainMainQueue();
    ASSERT_EQ(card.apps().size(), 1u);
    EXPECT_EQ(card.apps()[0].id, "com.example.chess");

    card.setDevice(deviceFromStandIn(ada, "Ada's iPhone"));
    auto second = card.appsLoaded();
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.isDone(); }));
    // Picks the app by its identifier. The second device has no such app, which sets up the
    // fallback checked at the end.
    card.pickApp("com.example.notes");
    EXPECT_EQ(card.state().appValue, "Notes");
    // A picked app missing on the next device falls back to its first app.
    card.setDevice(deviceFromStandIn(bob, "Bob's iPhone"));
    auto third = card.appsLoaded();
    ASSERT_TRUE(testsupport::spinUntil([&] { return third.isDone(); }));
    EXPECT_EQ(card.state().appValue, "Chess");
}

TEST(DeviceAppDataCardWidget, RunsOneActionAtATime) {
    SectionWorld world;
    const auto ada = standin::attachDevice("Ada's iPhone", {"--app", "com.example.notes,Notes,1.0,1"});
    auto& actions = DeviceAppDataActions::shared();
    // The actions are one shared set of functions. The copy is put back at the end, because the
    // replacements refer to local variables of this test.
    const auto saved = actions;
    std::optional<std::string> answer;
    int saves = 0;
    bool release = false;
    // Reads answer at the time of the call, so the test can change it between questions. While it
    // is empty, the question counts as cancelled.
    actions.askSnapshotName = [&](const DeviceApp&, const PhysicalDevice&) { return answer; };
    // The arguments are taken by value, so the coroutine has its own copies while it is suspended.
    // It checks release after every 100 ms sleep, which keeps the save running until the test lets
    // it end.
    actions.saveSnapshot = [&](std::string, DeviceApp, PhysicalDevice) -> tasks::Task<> {
        ++saves;
        while (!release)
            co_await tasks::sleep(std::chrono::milliseconds(100));
    };
    DeviceAppDataCard card(deviceFromStandIn(ada, "Ada's iPhone"));
    auto load = card.appsLoaded();
    ASSERT_TRUE(testsupport::spinUntil([&] { return load.isDone(); }));

    card.saveSnapshot(); // cancelled: nothing runs, no spinner
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(card.state().appRowSpinner);
    answer = "Before the update";
    card.saveSnapshot();
    // Already 1 without spinning the event loop: the action starts within the call, and the
    // spinner and the disabled rows are there at once.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(dump(card.state()), "App Data (spinner) [Notes]\nSave Snapshot [off]\nDownload [off] (last)\n");
    card.saveSnapshot(); // refused while the first runs
    EXPECT_EQ(saves, 1);
    // Must come before the clock is moved. The sleep that ends on that step looks at the flag, and
    // would otherwise go back to sleep for another 100 ms that nobody advances.
    release = true;
    world.clock.advance(std::chrono::milliseconds(100));
    auto work = card.work();
    ASSERT_TRUE(testsupport::spinUntil([&] { return work.isDone(); }));
    EXPECT_TRUE(card.state().actionsEnabled);
    actions = saved;
}

// The panel may rebuild its sections, deleting the card, while one of the card's questions shows:
// what the user confirms is still done, for the app and device the question named.
TEST(DeviceAppDataCardWidget, ConfirmedWorkIsDoneWhenTheCardWentDuringTheQuestion) {
    enum class Action { save, restore, remove };
    const struct {
        Action action;
        const char* name;
    } cases[] = {{Action::save, "save"}, {Action::restore, "restore"}, {Action::remove, "delete"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each action gets a new world and dialog port, so that snapshots, toasts and answers of
        // one case cannot satisfy the next.
        SectionWorld world;
        dialogs::ScriptedDialogPort port;
        dialogs::ScopedDialogPort scoped(port);
        // The flag belongs to the whole process, and the last check waits for it to be false. It
        // is reset so that each case starts from the same point.
        Cleanup::shared().isWorking = false;
        const auto ada = standin::attachDevice("Ada's iPhone", {"--app", "com.example.notes,Notes,1.0,1"});
        standin::check({"devicectl", "device", "info", "processes", "--device", ada}); // makes the container
        const auto state = world.home.path() / "Library/Developer/CoreSimulator/DeviceAppData" / ada /
                           "com.example.notes/Documents/state.txt";
        testsupport::writeText(state, "saved");
        const auto device = deviceFromStandIn(ada, "Ada's iPhone");
        // Allocated by hand because the dialog hook below deletes it in the middle of one of its
        // own methods.
        auto* card = new DeviceAppDataCard(device);
        auto loaded = card->appsLoaded();
        ASSERT_TRUE(testsupport::spinUntil([&] { return loaded.isDone(); }));
        ASSERT_EQ(card->apps().size(), 1u);
        // Copied out of the card, since the checks at the end need the app after the card is gone.
        const DeviceApp app = card->apps()[0];
        std::optional<DeviceSnapshot> snapshot;
        // Restoring and deleting need a snapshot to work on. The file is changed after it was
        // taken, so a restore shows by the text going back from "changed" to "saved".
        if (c.action != Action::save) {
            snapshot = DeviceSnapshotStore::save("Before", app, device);
            testsupport::writeText(state, "changed");
        }

        // Runs while the question is open. Setting the pointer to null also lets the test prove,
        // after the call, that the hook ran and that the card really was gone.
        port.whileShown = [&] {
            delete card;
            card = nullptr;
        };
        // Button 0 confirms the question, and "Kept" is the text typed into it. The save case
        // looks for a snapshot with that name.
        port.alertAnswers.push_back({0, {"Kept"}});
        switch (c.action) {
        case Action::save:
            card->saveSnapshot();
            break;
        case Action::restore:
            card->restore(*snapshot);
            break;
        case Action::remove:
            card->remove(*snapshot);
            break;
        }
        ASSERT_EQ(card, nullptr);
        ASSERT_EQ(port.alerts.size(), 1u);
        // Judges by the stored snapshots and the app's file alone, because no card is left to ask.
        const auto done = [&] {
            const auto saved = DeviceSnapshotStore::snapshots(app.id);
            switch (c.action) {
            case Action::save:
                return saved.size() == 1 && saved[0].name == "Kept";
            case Action::restore:
                return testsupport::readText(state) == "saved";
            case Action::remove:
                return saved.empty();
            }
            return false;
        };
        // The action goes on after the call has returned, so both the end of the work and its
        // effect are waited for.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !Cleanup::shared().isWorking && done(); }));
    }
}

TEST(RecordingControlsWidgets, ButtonAndBarFollowTheRecorder) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone 16");
    // The second simulator is there for the step further down that shows another device while the
    // first one records.
    world.simulators.devices.set(
        {{udid, "iPhone 16", std::nullopt, "iOS"}, {"OTHER", "iPad", std::nullopt, "iOS"}});
    world.selection.deviceOverride.set(udid);
    ScreenRecorder recorder;
    RecordButton button(world.selection, recorder);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.state().hint, "Record screen (⌃⌥V)");

    // Set straight into the recorder, so its observers see a recording without a capture being
    // started.
    ScreenRecorder::Session session;
    session.deviceID = udid;
    session.name = "iPhone 16";
    session.started = std::chrono::system_clock::now() - std::chrono::seconds(65);
    recorder.session.set(session);
    EXPECT_TRUE(button.state().recordingHere);
    EXPECT_EQ(button.state().hint, "Stop recording (⌃⌥V)");
    // The button and the bar refer to the recorder and are declared after it, so they are
    // destroyed first.
    RecordingBar bar(recorder, world.clock);
    EXPECT_EQ(bar.state().title, "Recording");
    // The start lies 65 s back on the system clock, which gives 1:05. Comparing only "1:0" leaves
    // room up to 1:09 on a slow machine.
    EXPECT_EQ(bar.state().elapsed.substr(0, 3), "1:0");
    const auto before = bar.state().elapsed;
    world.clock.advance(std::chrono::seconds(1));
    // The elapsed time is measured from a start on the system clock, so more than one real second
    // must pass before its text can change. The test clock does not move by itself and is advanced
    // on both sides of this wait.
    testsupport::spinFor(std::chrono::milliseconds(1100));
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_NE(bar.state().elapsed, before);

    // Another device shown: off, with the record hint.
    world.selection.deviceOverride.set(std::string("OTHER"));
    button.refresh();
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.state().hint, "Record screen (⌃⌥V)");

    // Saving begins when there is no session left, so both values change, and the bar and the
    // button must follow the recorder without a call to refresh.
    recorder.session.set(std::nullopt);
    recorder.isSaving.set(true);
    EXPECT_EQ(bar.state().title, "Saving recording…");
    EXPECT_FALSE(button.isEnabled());
    recorder.isSaving.set(false);
}

TEST(PanelRootViewWidget, ShowsTheSectionsOfTheSelection) {
    SectionWorld world;
    const auto udid = standin::bootedSimulator("iPhone 16");
    world.simulators.devices.set({{udid, "iPhone 16", std::nullopt, "iOS"}});
    world.simulators.apps.set(
        {appOn("com.example.notes", "Notes", udid), appOn("com.example.maps", "Maps", udid)});
    world.selection.deviceOverride.set(udid);
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 700);
    auto* header = child<AppHeader>(view, "appHeader");
    ASSERT_NE(header, nullptr);
    // No app has been picked, so the header shows the first of the simulator's two apps, and both
    // are in its menu.
    EXPECT_EQ(header->state().title, "Notes");
    EXPECT_TRUE(header->state().hasMenu);
    auto* permissions = child<PermissionsSection>(view, "permissionsSection");
    ASSERT_NE(permissions, nullptr);
    EXPECT_EQ(permissions->state().taskKey, udid + " com.example.notes");

    // Choosing another app in the header's menu gives the sections that app.
    header->choose("com.example.maps");
    testsupport::drainMainQueue();
    // Looked up again because a change of app may replace the section, and the earlier pointer
    // could then refer to a deleted widget.
    permissions = child<PermissionsSection>(view, "permissionsSection");
    ASSERT_NE(permissions, nullptr);
    EXPECT_EQ(permissions->state().taskKey, udid + " com.example.maps");

    const auto ada = standin::attachDevice("Ada's iPhone");
    // The selection can only show a device that the model lists, so the list is set before the
    // override.
    world.devices.devices.set({deviceFromStandIn(ada, "Ada's iPhone")});
    world.selection.deviceOverride.set(ada);
    testsupport::drainMainQueue();
    auto* device = child<PhysicalDeviceSection>(view, "deviceSection");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device().id, ada);
    // A physical device has no permissions section. The name must be gone from the tree, not
    // merely hidden, since the lookup finds hidden widgets as well.
    EXPECT_EQ(child<PermissionsSection>(view, "permissionsSection"), nullptr);
}

TEST(PanelControlsWidgets, SegmentsReportEveryChoiceAndMenusShowTheirValue) {
    testsupport::ensureApplication();
    std::vector<std::string> chosen;
    // Each option is a title and a value. The value names the button and is what the callback
    // receives: the title "3G" is found and reported as "3g".
    Segments segments({{"Off", "off"}, {"3G", "3g"}}, std::string("3g"),
                      [&](const std::string& value) { chosen.push_back(value); });
    // The selected option still reports; the choice does not select by itself.
    segments.findChild<QAbstractButton*>("3g")->click();
    segments.findChild<QAbstractButton*>("off")->click();
    EXPECT_EQ(chosen, (std::vector<std::string>{"3g", "off"}));

    ValueMenu shortMenu("All");
    ValueMenu longMenu("A rather long value that the menu grows to fit");
    // The margin of 100 pixels makes sure that the width follows the text, and not a small
    // difference in padding or rounding.
    EXPECT_GT(longMenu.sizeHint().width(), shortMenu.sizeHint().width() + 100);
    // It never stretches; it gives way only where its row has no room left.
    EXPECT_EQ(longMenu.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);

    // At its own size a value is shown whole, whatever fraction of a pixel its text ends on; so it
    // is in a row of the panel's width beside a title and a subtitle.
    for (const char* value : {"All", "Open", "No Limit", "Wi-Fi"}) {
        ValueMenu menu(value);
        menu.resize(menu.sizeHint());
        EXPECT_EQ(menu.shownText().toStdString(), value);
        auto* inRow = new ValueMenu(value);
        SettingsRow row("hand.raised.fill", "Permissions", "On every simulator with this app", false, inRow);
        row.resize(268, row.sizeHint().height());
        row.show();
        // The row's layout has to be applied before the menu knows its final width and can decide
        // which text to show.
        testsupport::drainMainQueue();
        EXPECT_EQ(inRow->shownText().toStdString(), value) << "in a row";
    }
}

TEST(PanelControlsWidgets, RowTextsAreCutToTheWidthTheRowHas) {
    testsupport::ensureApplication();
    // The title begins with "B" and ends with "t", and the subtitle begins with "S". The checks on
    // the cut texts below look for these letters, so new wording must keep them or change the
    // checks.
    const std::string title = "Before the big migration of every account to the new storage format";
    const std::string subtitle = "Saved on Ada's iPhone with a rather long name · 12 March 2026 · 1.2 MB";
    const struct {
        int width;
        bool withSymbol;
    } cases[] = {{268, true}, {268, false}, {200, true}};
    for (const auto& [width, withSymbol] : cases) {
        auto* trailing = new PanelButton("Restore", false);
        SettingsRow row(withSymbol ? std::optional<std::string>("doc.on.doc") : std::nullopt, title, subtitle,
                        false, trailing);
        // A minimum wider than the row's place would make a layout push the row out of the panel,
        // however well its texts can be cut.
        EXPECT_LE(row.minimumSizeHint().width(), width) << width;
        row.resize(width, row.sizeHint().height());
        row.show();
        testsupport::drainMainQueue();
        const auto* titleLabel = child<ElidedLabel>(row, "rowTitle");
        const auto* subtitleLabel = child<ElidedLabel>(row, "rowSubtitle");
        ASSERT_NE(titleLabel, nullptr);
        ASSERT_NE(subtitleLabel, nullptr);
        // The title keeps both ends and loses its middle; the subtitle keeps its start.
        const auto shownTitle = titleLabel->shownText().toStdString();
        EXPECT_TRUE(shownTitle.starts_with("B")) << shownTitle;
        EXPECT_TRUE(shownTitle.ends_with("t")) << shownTitle;
        EXPECT_NE(shownTitle.find("…"), std::string::npos) << shownTitle;
        const auto shownSubtitle = subtitleLabel->shownText().toStdString();
        EXPECT_TRUE(shownSubtitle.starts_with("S")) << shownSubtitle;
        EXPECT_TRUE(shownSubtitle.ends_with("…")) << shownSubtitle;
        // The control keeps its size and stays inside the row.
        EXPECT_EQ(trailing->width(), trailing->sizeHint().width()) << width;
        // QRect::right() is the last pixel inside the rectangle on both sides, so equal values
        // mean that the control ends exactly at the row's edge.
        EXPECT_LE(trailing->geometry().right(), row.rect().right()) << width;
    }
    // A short title is shown whole.
    SettingsRow shortRow(std::nullopt, "Open", std::nullopt, true);
    shortRow.resize(268, 36);
    EXPECT_EQ(child<ElidedLabel>(shortRow, "rowTitle")->shownText().toStdString(), "Open");
}

TEST(PhysicalDeviceSectionWidget, NoRowIsWiderThanThePanelWhateverTheNames) {
    SectionWorld world;
    const std::string deviceName = "Ada Lovelace's second iPhone from the analytical engine lab";
    const auto ada = standin::attachDevice(
        deviceName, {"--app", "com.example.notes,Notes with an extraordinarily long display name,1.0,1"});
    // A snapshot saved earlier, with a long name.
    DeviceSnapshot snapshot{"6B1F3C2A-0000-4000-8000-000000000001",
                            "Before the big migration of every account to the new storage format",
                            "com.example.notes",
                            deviceName,
                            std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)),
                            1234567};
    // Written in the store's own form, a folder with info.json and a data directory, so that the
    // listing finds it. It must be there before the view is created and reads the list.
    const auto folder = DeviceSnapshotStore::folder(snapshot);
    std::filesystem::create_directories(folder / "data");
    std::ofstream(folder / "info.json") << DeviceSnapshotStore::encode(snapshot);
    world.devices.devices.set({deviceFromStandIn(ada, deviceName)});
    world.selection.deviceOverride.set(ada);

    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 900);
    view.show();
    auto* section = child<PhysicalDeviceSection>(view, "deviceSection");
    ASSERT_NE(section, nullptr);
    DeviceAppDataCard* card = nullptr;
    // Finds the card by its type; the cast leaves it null when the section holds none, which the
    // ASSERT below reports.
    for (auto* widget : section->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<DeviceAppDataCard*>(widget))
            card = found;
    ASSERT_NE(card, nullptr);
    auto loaded = card->appsLoaded();
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded.isDone(); }));
    // The snapshot listing is read in the background: its row comes when it has been read.
    QWidget* deleteButton = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The row is searched anew on each pass and named after the snapshot's identifier. A
        // redraw may replace it between two passes, so a pointer kept from an earlier one could be
        // stale.
        auto* row = view.findChild<QWidget*>(QString::fromStdString("snapshot:" + snapshot.id));
        deleteButton = row != nullptr ? row->findChild<QWidget*>("delete") : nullptr;
        return deleteButton != nullptr && deleteButton->isVisible();
    })) << "the saved snapshot is listed with its delete button";
    testsupport::drainMainQueue();

    // Every shown widget lies within the panel, the snapshot's delete button among them.
    const auto insidePanel = [&](const QWidget* widget) {
        // Translates the widget's corner into the view's coordinates. right() is left plus width
        // minus 1, so the last column of a 316-pixel panel is 315 and the comparison is a strict
        // one.
        const QRect frame(widget->mapTo(&view, QPoint(0, 0)), widget->size());
        return frame.left() >= 0 && frame.right() < view.width();
    };
    EXPECT_TRUE(deleteButton->isVisible());
    EXPECT_TRUE(insidePanel(deleteButton));
    // Nor is any cut off by the row or group it sits in.
    for (const auto* widget : section->findChildren<QWidget*>())
        if (widget->isVisible() && !widget->isWindow()) {
            EXPECT_TRUE(insidePanel(widget)) << widget->objectName().toStdString() << " of "
                                             << widget->parentWidget()->objectName().toStdString();
            // geometry() is in the parent's coordinates, so it can be compared with the parent's
            // own rectangle. A widget may lie inside the panel and still be clipped by its row,
            // which the check above would not see.
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                << widget->objectName().toStdString() << " of "
                << widget->parentWidget()->objectName().toStdString();
        }
}

// A saved snapshot's date, time and size show whole in the panel: they run on below its buttons,
// and only its name is cut beside them.
TEST(DeviceAppDataCardWidget, ASnapshotShowsItsDateTimeAndSizeWhole) {
    SectionWorld world;
    const std::string deviceName = "Ada's iPhone";
    const auto ada = standin::attachDevice(deviceName, {"--app", "com.example.notes,Notes,1.0,1"});
    // The time is 16:15 UTC on 17 December 2026, in step with the name. The name is long enough to
    // need cutting beside the buttons in a panel 316 pixels wide.
    const DeviceSnapshot snapshot{"6B1F3C2A-0000-4000-8000-000000000002",
                                  "Snapshot Dec 17, 2026 at 4:15 PM",
                                  "com.example.notes",
                                  deviceName,
                                  std::chrono::system_clock::time_point(std::chrono::seconds(1797524100)),
                                  12345678};
    const auto folder = DeviceSnapshotStore::folder(snapshot);
    std::filesystem::create_directories(folder / "data");
    std::ofstream(folder / "info.json") << DeviceSnapshotStore::encode(snapshot);
    world.devices.devices.set({deviceFromStandIn(ada, deviceName)});
    world.selection.deviceOverride.set(ada);
    DeviceHubPanelView view(world.selection, world.simulators, world.devices);
    view.resize(316, 900);
    view.show();
    QWidget* row = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        row = view.findChild<QWidget*>(QString::fromStdString("snapshot:" + snapshot.id));
        return row != nullptr && row->isVisible();
    }));
    testsupport::drainMainQueue();
    const auto* title = child<ElidedLabel>(*row, "rowTitle");
    const auto* subtitle = child<ElidedLabel>(*row, "rowSubtitle");
    const auto* restore = child<QWidget>(*row, "restore");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(subtitle->text().toStdString(), snapshotSubtitle(snapshot));
    // text() is the full subtitle and shownText() what is drawn, so equal strings mean that
    // nothing was cut.
    EXPECT_EQ(subtitle->shownText().toStdString(), subtitle->text().toStdString());
    EXPECT_NE(title->shownText().toStdString().find("…"), std::string::npos) << "the name gives way";
    // The buttons keep their size on the name's line, inside the row, clear of the subtitle.
    const QRect buttons(restore->parentWidget()->mapTo(row, QPoint(0, 0)), restore->parentWidget()->size());
    const QRect under(subtitle->mapTo(row, QPoint(0, 0)), subtitle->size());
    EXPECT_EQ(restore->width(), restore->sizeHint().width());
    EXPECT_TRUE(row->rect().contains(buttons));
    // The subtitle may use the row's full width only because it lies below the buttons; an overlap
    // would mean that the two share a line.
    EXPECT_FALSE(buttons.intersects(under));
    EXPECT_TRUE(row->rect().contains(under));
}

namespace {

// The widget named `name` below `root` that is shown: a redraw's retired widgets are hidden until
// they are deleted.
QWidget* shownChild(const QWidget& root, const char* name) {
    // isVisible() also needs every ancestor to be shown, so this finds nothing until the view
    // itself has been shown.
    for (auto* widget : root.findChildren<QWidget*>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

// Saves a snapshot as the store would, without running a device command. It has to be called
// before the view is created, so that the first listing includes it.
void writeSnapshot(const DeviceSnapshot& snapshot) {
    const auto folder = DeviceSnapshotStore::folder(snapshot);
    std::filesystem::create_directories(folder / "data");
    std::ofstream(folder / "info.json") << DeviceSnapshotStore::encode(snapshot);
}

} // namespace

// The panel's text field and each of its focusable controls, focused while its section redraws
// around it: it keeps the keyboard focus, and the field what was typed and where its cursor was,
// so the next key goes where the last one went.
TEST(PanelRedraw, TheFocusedControlKeepsTheFocusAndWhatWasTyped) {
    // One world for each case, with the booted simulator's identifier, which stays empty when the
    // case shows a physical device.
    struct Scene {
        SectionWorld world;
        std::string udid;
    };
    const DeviceSnapshot older{"6B1F3C2A-0000-4000-8000-0000000000A1",
                               "Older",
                               "com.example.notes",
                               "Ada's iPhone",
                               std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)),
                               1000};
    // One hour later than the older one, with its own identifier, so each row can be found by name
    // after the other is deleted.
    const DeviceSnapshot newer{"6B1F3C2A-0000-4000-8000-0000000000B2",
                               "Newer",
                               "com.example.notes",
                               "Ada's iPhone",
                               std::chrono::system_clock::time_point(std::chrono::seconds(1767229200)),
                               2000};
    const auto onDevice = [](Scene& scene, std::vector<std::string> more) {
        const auto ada = standin::attachDevice("Ada's iPhone", more);
        scene.world.devices.devices.set({deviceFromStandIn(ada, "Ada's iPhone")});
        scene.world.selection.deviceOverride.set(ada);
    };
    // The count includes the booted simulator, so 1 adds no other and 2 adds one more.
    const auto onSimulators = [](Scene& scene, int count) {
        scene.udid = standin::bootedSimulator("iPhone 16");
        std::vector<SimulatorDevice> list{{scene.udid, "iPhone 16", std::nullopt, "iOS"}};
        for (int other = 1; other < count; ++other)
            list.push_back(
                {"OTHER-" + std::to_string(other), "iPad " + std::to_string(other), std::nullopt, "iOS"});
        scene.world.simulators.devices.set(list);
        scene.world.simulators.apps.set(
            {appOn("com.example.notes", "Notes", scene.udid), appOn("com.example.maps", "Maps", scene.udid)});
        scene.world.selection.deviceOverride.set(scene.udid);
    };
    // Adds a simulator to the model and waits until the bar's picker lists one more than before,
    // which shows that the bar took the change in.
    const auto bootAnother = [](Scene& scene, DeviceHubPanelView& view) {
        auto list = scene.world.simulators.devices.get();
        const auto before = list.size();
        list.push_back({"ANOTHER", "iPad mini", std::nullopt, "iOS"});
        scene.world.simulators.devices.set(list);
        return testsupport::spinUntil(
            [&] { return view.simulatorBar()->state().pickerSimulators.size() == before + 1; });
    };
    const auto deviceSection = [](const QWidget& view) {
        return child<PhysicalDeviceSection>(view, "deviceSection");
    };
    // arrange runs before the view exists. control looks the widget up afresh at each call,
    // because a redraw may have replaced it. redraw changes something else in the same section and
    // waits for the result to show.
    const struct {
        const char* name;
        std::function<void(Scene&)> arrange;
        std::function<QWidget*(const QWidget& view)> control;
        // Makes the control's section redraw, and says whether it did.
        std::function<bool(Scene&, DeviceHubPanelView&)> redraw;
    } cases[] = {
        {"the link field, when its link joins the recent ones", [&](Scene& scene) { onDevice(scene, {}); },
         [](const QWidget& view) { return shownChild(view, "url"); },
         [](Scene& scene, DeviceHubPanelView& view) {
             // Return submits the link typed in the loop below. The wait needs both the toast,
             // which comes when the command ends, and the row of the new link, which shows that
             // the section was drawn again.
             QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
             return testsupport::spinUntil([&] {
                 return !scene.world.toasts.shown.empty() &&
                        shownChild(view, "recent:myapp://typed") != nullptr;
             });
         }},
        {"the Clear button, when another link is opened",
         [&](Scene& scene) {
             // Stored before the view is built, so that the section starts with a recent link and
             // therefore has a Clear button to focus.
             platform::Defaults::shared().set("physicalDevice.recentURLs",
                                              platform::PlistValue(platform::PlistValue::Array{
                                                  platform::PlistValue(std::string("myapp://one"))}));
             onDevice(scene, {});
         },
         [](const QWidget& view) { return shownChild(view, "clearRecent"); },
         [&](Scene& scene, DeviceHubPanelView& view) {
             auto opened = deviceSection(view)->open("myapp://two");
             return testsupport::spinUntil([&] {
                 return opened.isDone() && !scene.world.toasts.shown.empty() &&
                        shownChild(view, "recent:myapp://two") != nullptr;
             });
         }},
        {"a snapshot's delete button, when another snapshot is deleted",
         [&](Scene& scene) {
             writeSnapshot(older);
             writeSnapshot(newer);
             onDevice(scene, {"--app", "com.example.notes,Notes,1.0,1"});
         },
         [&](const QWidget& view) {
             auto* row = shownChild(view, ("snapshot:" + newer.id).c_str());
             // The lookup goes through the row, since each snapshot has a button called "delete".
             return row != nullptr ? shownChild(*row, "delete") : nullptr;
         },
         [&](Scene&, DeviceHubPanelView& view) {
             Cleanup::shared().isWorking = false;
             // The port has to stay in place until the wait below has ended, so both are in this
             // function. Button 0 confirms the deletion and no text is typed.
             dialogs::ScriptedDialogPort port;
             dialogs::ScopedDialogPort scoped(port);
             port.alertAnswers.push_back({0, {}});
             child<DeviceAppDataCard>(view, "appDataCard")->remove(older);
             return testsupport::spinUntil(
                 [&] { return shownChild(view, ("snapshot:" + older.id).c_str()) == nullptr; });
         }},
        {"the app menu, when another app is installed", [&](Scene& scene) { onSimulators(scene, 1); },
         [](const QWidget& view) { return shownChild(*child<AppHeader>(view, "appHeader"), "appMenu"); },
         [](Scene& scene, DeviceHubPanelView& view) {
             auto apps = scene.world.simulators.apps.get();
             apps.push_back(appOn("com.example.chess", "Chess", scene.udid));
             scene.world.simulators.apps.set(apps);
             // Two apps were installed, so three menu entries show that the header has taken in
             // the new one.
             return testsupport::spinUntil(
                 [&] { return child<AppHeader>(view, "appHeader")->state().menu.size() == 3; });
         }},
        {"the device picker, when another simulator boots", [&](Scene& scene) { onSimulators(scene, 2); },
         [](const QWidget& view) { return shownChild(view, "devicePicker"); }, bootAnother},
        {"the accessibility note, when another simulator boots",
         [&](Scene& scene) {
             // The note shows when the window titles cannot be read, so this is set before the
             // view is created.
             scene.world.tracker.canReadTitles.set(false);
             onSimulators(scene, 2);
         },
         [](const QWidget& view) { return shownChild(view, "accessibilityNote"); }, bootAnother},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.arrange(scene);
        DeviceHubPanelView view(scene.world.selection, scene.world.simulators, scene.world.devices);
        view.resize(316, 900);
        view.show();
        view.activateWindow();
        // Keyboard focus belongs to the active window. Without this wait, focusWidget() could be
        // null or in another window.
        ASSERT_TRUE(testsupport::spinUntil([&] { return view.isActiveWindow(); }));
        // Everything the view reads in the background has come: a connected device's app list and
        // snapshots.
        QWidget* control = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            // A simulator's panel has no card, and a null card counts as finished loading. With a
            // device, a list arriving later would cause a redraw that the case did not ask for.
            const auto* card = child<DeviceAppDataCard>(view, "appDataCard");
            control = c.control(view);
            return control != nullptr && control->isVisible() && (card == nullptr || !card->isLoading());
        }));
        testsupport::drainMainQueue();
        // The queue may have replaced the control since the wait found it, so it is looked up once
        // more before it gets the focus.
        control = c.control(view);
        // Focus given by the mouse leaves the selection alone, while a line edit selects all its
        // text when it is reached with the Tab key.
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        auto* field = dynamic_cast<QLineEdit*>(control);
        if (field != nullptr) {
            // With no widget named, QTest sends the keys to whichever one has the focus, as a real
            // keyboard would. That makes the typing itself a test of the focus.
            QTest::keyClicks(static_cast<QWidget*>(nullptr), "myapp://typed");
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Left);
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Left);
            ASSERT_EQ(field->text().toStdString(), "myapp://typed");
        }

        ASSERT_TRUE(c.redraw(scene, view)) << "the section redrew";
        testsupport::drainMainQueue();
        // The control may be a new widget after the redraw. The focus must be on the one found
        // now, not on the one that had it before.
        control = c.control(view);
        ASSERT_NE(control, nullptr);
        const auto* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, control) << "the focus is on "
                                    << (focused != nullptr ? focused->objectName().toStdString() : "nothing");
        if (field != nullptr) {
            EXPECT_EQ(field->text().toStdString(), "myapp://typed");
            // The text has 13 characters and the cursor went left twice, so it stands at 11,
            // between "typ" and "ed". The "x" typed next must land there and give "typxed"; a
            // cursor moved to the end would give "typedx".
            EXPECT_EQ(field->cursorPosition(), 11);
            QTest::keyClicks(static_cast<QWidget*>(nullptr), "x");
            EXPECT_EQ(field->text().toStdString(), "myapp://typxed");
        }
        view.hide();
    }
}
