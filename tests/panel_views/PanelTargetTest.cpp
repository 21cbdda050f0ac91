// Every panel action that names an app acts for the app the header shows, however the panel got
// there: moves between two simulators that run different apps, both ways and again, each action
// asked at once after the move and again once the new simulator's running apps were read.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/commands/Permissions.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/Toast.h"
#include "app/network/NetworkModel.h"
#include "app/panel_views/AppActionsSection.h"
#include "app/panel_views/AppHeader.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/LanguageSection.h"
#include "app/panel_views/NetworkSection.h"
#include "app/panel_views/PermissionsSection.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/push/ui/ActionWindows.h"
#include "app/snapshots/SnapshotStore.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/RunningAppPoll.h"
#include "platform/opener/Opener.h"
#include "tests/network/NetworkFakes.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/ToastRecorder.h"
#include "tests/support/TrackerWorld.h"

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using namespace PanelViews;

namespace {

// Both apps are installed on each simulator, so an action sent to the wrong app or the wrong
// simulator still succeeds. Only the checks on recorded targets can tell the difference.
const std::string notesID = "com.example.harbornotes";
const std::string tidesID = "com.example.tidetables";

// Stands in for the system's file opener and keeps the paths handed to open, in call order. The
// other three requests report success and leave no record, so a test sees only what went through
// open.
class OpenedFiles final : public platform::Opener {
public:
    std::vector<fs::path> opened;
    bool open(const fs::path& file) override {
        opened.push_back(file);
        return true;
    }
    bool reveal(const fs::path&) override { return true; }
    bool mail(const fs::path&) override { return true; }
    bool launch(const fs::path&) override { return true; }
};

// Two booted simulators with the same two apps; Tide Tables runs on the iPad only. Each install's
// data holds a file that names it, so a snapshot shows whose data it took.
struct TwoSimulators : panelfixtures::TrackerWorld {
    // The shared surfaces, opener and models are set before the panel is built, because its
    // sections may reach for them from then on. The apps are scanned after installing, since the
    // owner files are written into the containers the scan found.
    TwoSimulators() {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        platform::setSharedOpener(&opener);
        ActionWindows::setModels(&simulators, &actions);
        proxy.configured = true;
        NetworkSection::setModel(&network);
        phone = standin::bootedSimulator("iPhone 16 Pro");
        pad = standin::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
        for (const auto& udid : {phone, pad}) {
            standin::installApp(udid, {notesID, "Harbor Notes", "HarborNotes"});
            standin::installApp(udid, {tidesID, "Tide Tables", "TideTables"});
        }
        standin::check({"simctl", "launch", pad, tidesID});
        auto [apps, booted] = SimulatorApps::scan();
        simulators.apps.set(apps);
        simulators.devices.set(booted);
        // Writes one file per install, with text such as "com.example.tidetables on" followed by
        // the simulator's udid. Dereferencing the container relies on the scan having found one
        // for each install.
        for (const auto& app : simulators.apps.get())
            for (const auto& install : app.installs)
                testsupport::writeText(*install.dataContainer / "Documents/owner.txt",
                                       app.id + " on " + install.udid);
        // Starts on the iPhone, so the test's first move, to the iPad, is a real change of
        // simulator.
        tracker.focusedUDID.set(phone);
        panel = std::make_unique<DeviceHubPanelView>(selection, simulators, devices);
        panel->resize(316, 900);
        // The network model reads its setup in the background first.
        EXPECT_TRUE(testsupport::drainMainQueue());
        // Drops the calls made by installing, launching and scanning, so they can't be mistaken
        // for those of an action.
        standin::clearCalls();
    }
    // The panel goes first because it holds on to the selection and the models. Permission work
    // and queued callbacks then finish while the shared pointers are still set, and only
    // afterwards are those cleared, since they point at members of this object.
    ~TwoSimulators() {
        panel.reset();
        testsupport::spinUntil([] { return !Permissions::shared().isWorking(); });
        testsupport::drainMainQueue();
        NetworkSection::setModel(nullptr);
        ActionWindows::setModels(nullptr, nullptr);
        platform::setSharedOpener(nullptr);
        clock.advance(std::chrono::seconds(10));
        Toasts::setSurface(nullptr);
    }

    // The host window turns to `udid`, as the tracker reports it.
    void focus(const std::string& udid) { tracker.focusedUDID.set(udid); }
    // What the running-app poll finds on `udid`, written as the poll writes it.
    void poll(const std::string& udid) {
        // Until this runs after a move, nothing here has told the selection what runs on the new
        // simulator. That gap is the "at once after the move" case.
        selection.setRunningAppIDs(udid, RunningAppPoll::parseRunningAppIDs(
                                             standin::check({"simctl", "spawn", udid, "launchctl", "list"})));
    }

    // Finds the first view of the wanted type that would be on screen if the panel were. The panel
    // itself is never shown here, so isVisible would be false for its children; isVisibleTo asks
    // relative to the panel instead. Returns null when there is no such view, which callers must
    // check.
    template <class View> View* shown() const {
        for (auto* widget : panel->findChildren<QWidget*>())
            if (auto* view = dynamic_cast<View*>(widget);
                view && !view->isHidden() && view->isVisibleTo(panel.get()))
                return view;
        return nullptr;
    }
    // The app the header names, by its name.
    SimulatorApp headerApp() const {
        // Maps the title back to an app by name, so app names must be unique. With no header or an
        // unknown title it records a failure and returns an empty app, and the caller carries on.
        auto* header = shown<AppHeader>();
        EXPECT_NE(header, nullptr);
        const std::string title = header ? header->state().title : "";
        for (const auto& app : simulators.apps.get())
            if (app.name == title)
                return app;
        ADD_FAILURE() << "the header shows " << title;
        return {};
    }
    // With two apps installed, the first one with a different ID is the other one. Checks use it
    // to show that an action left that app alone.
    SimulatorApp other(const SimulatorApp& app) const {
        for (const auto& candidate : simulators.apps.get())
            if (candidate.id != app.id)
                return candidate;
        return {};
    }
    // Back to the apps running as at the start: Tide Tables on the iPad, nothing on the iPhone
    // (saving a snapshot stops its app, applying a language relaunches one).
    void restoreRunningApps() {
        // Terminates all four pairs of simulator and app, running or not, so the end state doesn't
        // depend on what the last action did. These calls land in the call log too, which is why
        // the test clears it before each action.
        for (const auto& udid : {phone, pad})
            for (const auto& id : {notesID, tidesID})
                standin::run({"simctl", "terminate", udid, id});
        standin::check({"simctl", "launch", pad, tidesID});
    }
    std::string deviceName(const std::string& udid) const {
        return udid == pad ? "iPad Air" : "iPhone 16 Pro";
    }

    // Declaration order matters: the scoped port and the network model take the port, the proxy
    // and the guide by reference or address, and the panel takes the selection. Members are
    // destroyed in reverse, so each user goes before what it uses.
    testsupport::ToastRecorder toasts;
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scopedPort{port};
    OpenedFiles opener;
    SimulatorActions actions;
    networkfixtures::ScriptedProxy proxy;
    networkfixtures::WindowlessGuide guide;
    NetworkModel network{simulators, proxy, guide, &port};
    DeviceHubSelection selection{tracker, simulators, devices};
    std::string phone, pad;
    std::unique_ptr<DeviceHubPanelView> panel;
};

// A file that can't be opened gives an empty string, which then fails the caller's comparison
// instead of throwing.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of the first file called `name` below `folder`.
std::string findText(const fs::path& folder, const std::string& name) {
    // The error code keeps a missing or unreadable folder from throwing; the walk just ends and
    // the result is empty.
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == name)
            return fileText(it->path());
    return "";
}

// True if a single recorded call holds both words as whole arguments, in any position. A launch of
// one app and a terminate of another don't add up to a match. It sees calls since the last
// clearCalls only.
bool calledFor(const std::string& verb, const std::string& bundleID) {
    for (const auto& call : standin::callArguments())
        if (std::find(call.begin(), call.end(), verb) != call.end() &&
            std::find(call.begin(), call.end(), bundleID) != call.end())
            return true;
    return false;
}

// Picks through the shown network section whichever of `ids` the shown app does not have yet,
// and checks that the shown app got it and the other app kept its own.
void pickProfile(TwoSimulators& w, const SimulatorApp& shown, const std::pair<std::string, std::string>& ids,
                 const std::function<void(NetworkSection&, const std::string&)>& pick) {
    auto* section = w.shown<NetworkSection>();
    ASSERT_NE(section, nullptr);
    // Read before the pick, so a change to the other app's profile shows up as a difference
    // afterwards.
    const auto before = w.network.profile(w.other(shown)).id;
    // Picking the profile already in use would prove nothing, so this takes the other one. From
    // "wifi" the pair wifi and 5g gives "5g"; from "5g", or from a speed set by another row, it
    // gives "wifi".
    const std::string next = w.network.profile(shown).id == ids.first ? ids.second : ids.first;
    pick(*section, next);
    // The change completes asynchronously, so both the new profile and the end of the work are
    // awaited. Otherwise the next round could start in the middle of this one.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return w.network.profile(shown).id == next && !w.network.isBusy.get();
    })) << "the shown app has "
        << w.network.profile(shown).id;
    EXPECT_EQ(w.network.profile(w.other(shown)).id, before);
}

// Applies `action` through the shown permissions section and checks that only the shown app's
// permissions were changed.
void applyPermission(TwoSimulators& w, const SimulatorApp& shown, PermissionAction action,
                     std::optional<PermissionService> service) {
    auto* section = w.shown<PermissionsSection>();
    ASSERT_NE(section, nullptr);
    // Permissions is shared by the whole process, so earlier work has to end before this action
    // starts, and this action's work has to end before its calls are looked at.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !Permissions::shared().isWorking(); }));
    section->apply(action, service);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !Permissions::shared().isWorking(); }));
    EXPECT_TRUE(calledFor("privacy", shown.id));
    EXPECT_FALSE(calledFor("privacy", w.other(shown).id));
}

// `controller`'s window was just opened for `shown` on `udid`: once everything the opening posted
// has run, it still names that target, and using it reaches that app on that simulator alone.
void useActionWindow(TwoSimulators& w, ActionWindows& controller, const SimulatorApp& shown,
                     const std::string& udid, int round) {
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_NE(controller.window(), nullptr);
    const bool push = controller.kind() == ActionWindowKind::push;
    EXPECT_EQ(controller.window()->windowTitle().toStdString(), push ? "Send Push Notification" : "Open URL");
    EXPECT_TRUE(controller.window()->isVisible());
    auto* view = controller.window()->findChild<ActionWindowView*>();
    ASSERT_NE(view, nullptr);
    // Compares what the user reads in both pickers as one text, such as "Tide Tables on iPad Air".
    // The two checks after it cover the state behind the pickers, so neither can lag behind the
    // other unnoticed.
    EXPECT_EQ(view->appPicker()->currentText().toStdString() + " on " +
                  view->simulatorPicker()->currentText().toStdString(),
              shown.name + " on " + w.deviceName(udid))
        << "the window's target row";
    EXPECT_EQ(controller.state().appID.get(), shown.id);
    EXPECT_EQ(controller.state().udid.get(), udid);

    // Rounds are numbered across the whole test, so round 7 leaves "round7" in the preset name or
    // at the end of the URL. That tells this send from earlier ones in the history.
    const std::string mark = "round" + std::to_string(round);
    // The payload is read here, before the preset name is set, so the entry matches only if that
    // payload is the one sent.
    const auto expected = push ? SimulatorActions::Kind::push(mark, controller.state().payload.get())
                               : SimulatorActions::Kind::deepLink("https://example.com/" + mark);
    if (push)
        view->setPresetName(mark);
    else
        controller.state().url.set(expected.url);
    // From here on the log holds only what the click causes, which makes the count of exactly one
    // send meaningful.
    standin::clearCalls();
    ASSERT_TRUE(view->sendButton()->isEnabled());
    view->sendButton()->click();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !w.actions.history.get().empty() && w.actions.history.get().front().kind == expected;
    }));
    const auto& entry = w.actions.history.get().front();
    EXPECT_EQ(entry.bundleID, shown.id);
    EXPECT_EQ(entry.udid, udid);
    // Keeps only sends, whatever other calls were made meanwhile. A send to both simulators would
    // give two entries and fail the count.
    std::vector<std::vector<std::string>> made;
    for (const auto& call : standin::callArguments())
        if (call.size() > 1 && call[0] == "simctl" && (call[1] == "push" || call[1] == "openurl"))
            made.push_back(call);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0][1], push ? "push" : "openurl");
    // Guards the two reads below. The arguments run simctl, verb, udid, then the bundle ID for a
    // push or the URL for a link.
    ASSERT_GE(made[0].size(), 4u);
    EXPECT_EQ(made[0][2], udid) << "the call's simulator";
    // An openurl call names no app, so for links the app is checked through the history entry's
    // bundle ID alone.
    EXPECT_EQ(made[0][3], push ? shown.id : expected.url);
    // Takes this round's mark out of the window again, so a later round doesn't start with it.
    if (push)
        view->setPresetName("");
}

} // namespace

// Runs ten rows, twice each, on two simulators and at two moments: 80 actions, numbered 0 to 79.
// The header decides which app is expected, and each row then checks the target by its effects,
// such as recorded calls, profiles, history entries or saved files.
TEST(PanelTarget, EveryActionReachesTheAppTheHeaderShowsAcrossMovesBetweenSimulators) {
    struct Row {
        const char* name;
        // Asks for the action through the panel as the user would, with `shown` in the header on
        // `udid`, and checks that it reached that app there (and not the other app).
        std::function<void(TwoSimulators&, const SimulatorApp& shown, const std::string& udid, int round)>
            act;
    };
    const Row rows[] = {
        {"network segment",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string&, int) {
             pickProfile(w, shown, {"wifi", "5g"},
                         [](NetworkSection& section, const std::string& id) { section.chooseSegment(id); });
             // Looked up again after the pick, in case the panel has replaced the section. A fatal
             // failure inside pickProfile only leaves that helper, so the null check here is
             // needed as well.
             auto* section = w.shown<NetworkSection>();
             ASSERT_NE(section, nullptr);
             EXPECT_EQ(section->state().selectedSegment, w.network.profile(shown).id)
                 << "the section shows the shown app's choice";
         }},
        {"Other Speeds",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string&, int) {
             pickProfile(w, shown, {"3g", "edge"},
                         [](NetworkSection& section, const std::string& id) { section.chooseProfile(id); });
         }},
        {"Open URL…",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int round) {
             auto* section = w.shown<AppActionsSection>();
             ASSERT_NE(section, nullptr);
             section->findChild<QAbstractButton*>("link")->click();
             useActionWindow(w, ActionWindows::deepLink(), shown, udid, round);
         }},
        {"Send Push Notification…",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int round) {
             auto* section = w.shown<AppActionsSection>();
             ASSERT_NE(section, nullptr);
             section->findChild<QAbstractButton*>("bell.badge")->click();
             useActionWindow(w, ActionWindows::push(), shown, udid, round);
         }},
        {"Save App Data Snapshot",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int round) {
             auto* section = w.shown<AppActionsSection>();
             ASSERT_NE(section, nullptr);
             const std::string name = "Kept " + std::to_string(round);
             // The answer has to be queued before the click, because the alert is asked and
             // answered during it; the count right below is checked without waiting.
             w.port.alertAnswers.push_back({0, {name}});
             w.port.alerts.clear();
             section->findChild<QAbstractButton*>("clock.arrow.circlepath")->click();
             ASSERT_EQ(w.port.alerts.size(), 1u);
             EXPECT_NE(w.port.alerts[0].message.find(shown.name), std::string::npos)
                 << w.port.alerts[0].message;
             EXPECT_NE(w.port.alerts[0].informativeText.find(w.deviceName(udid)), std::string::npos)
                 << w.port.alerts[0].informativeText;
             std::optional<AppSnapshot> saved;
             // Snapshots of earlier rounds stay in the store, so the numbered name picks out this
             // one. Waiting for the cleanup work to end as well keeps it from running into the
             // next action.
             ASSERT_TRUE(testsupport::spinUntil([&] {
                 for (const auto& snapshot : SnapshotStore::snapshots(shown.id))
                     if (snapshot.name == name)
                         saved = snapshot;
                 return saved.has_value() && !Cleanup::shared().isWorking;
             }));
             EXPECT_EQ(saved->bundleID, shown.id);
             EXPECT_EQ(saved->deviceName, w.deviceName(udid));
             // The snapshot's own labels could be right while its data came from elsewhere. The
             // owner file settles which app and simulator were copied.
             EXPECT_EQ(findText(SnapshotStore::folder(*saved), "owner.txt"), shown.id + " on " + udid);
             for (const auto& snapshot : SnapshotStore::snapshots(w.other(shown).id))
                 EXPECT_NE(snapshot.name, name) << "saved under the other app too";
             EXPECT_FALSE(calledFor("terminate", w.other(shown).id)) << "the other app was stopped";
         }},
        {"App Data › Open",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int) {
             auto* section = w.shown<AppActionsSection>();
             ASSERT_NE(section, nullptr);
             w.opener.opened.clear();
             section->openFolder(0); // the data container
             // If the app had no install on this simulator, this would stay empty and compare
             // unequal to any opened path, so the check fails rather than passing by accident.
             std::optional<fs::path> expected;
             for (const auto& install : shown.installs)
                 if (install.udid == udid)
                     expected = install.dataContainer;
             ASSERT_EQ(w.opener.opened.size(), 1u);
             EXPECT_EQ(w.opener.opened[0], expected);
         }},
        {"Permissions: All", [](TwoSimulators& w, const SimulatorApp& shown, const std::string&,
                                int) { applyPermission(w, shown, PermissionAction::grant, std::nullopt); }},
        {"Permissions: one row",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string&, int) {
             applyPermission(w, shown, PermissionAction::revoke, PermissionService::photos);
         }},
        {"language: Apply & Relaunch",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int) {
             auto* bar = w.shown<SimulatorBar>();
             ASSERT_NE(bar, nullptr);
             // The tool is run only when its section isn't there yet; it may still be open from an
             // earlier round.
             if (!bar->languageSection())
                 bar->run(Tool::language);
             auto* language = bar->languageSection();
             ASSERT_NE(language, nullptr);
             ASSERT_TRUE(testsupport::spinUntil([&] { return language->loading().isDone(); }));
             EXPECT_NE(language->state().buttonHelp.find(shown.name), std::string::npos)
                 << language->state().buttonHelp;
             // Takes the first language that differs from the current choice, so applying it is a
             // real change in each round.
             for (const auto& item : language->state().languageItems)
                 if (item.value != language->inputs().chosen.language) {
                     language->chooseLanguage(item.value);
                     break;
                 }
             auto applying = language->apply();
             ASSERT_TRUE(testsupport::spinUntil([&] { return applying.isDone(); }));
             const auto calls = standin::callArguments();
             // Matches the entire call, udid included, so a relaunch of the right app on the wrong
             // simulator doesn't count.
             EXPECT_NE(std::find(calls.begin(), calls.end(),
                                 std::vector<std::string>{"simctl", "launch", udid, shown.id}),
                       calls.end());
             EXPECT_FALSE(calledFor("launch", w.other(shown).id));
         }},
        {"the header's app menu",
         [](TwoSimulators& w, const SimulatorApp& shown, const std::string& udid, int round) {
             auto* header = w.shown<AppHeader>();
             ASSERT_NE(header, nullptr);
             const auto running = RunningAppPoll::parseRunningAppIDs(
                 standin::check({"simctl", "spawn", udid, "launchctl", "list"}));
             // Marked running by what runs on this simulator, once it was read.
             if (w.selection.runningAppIDs() == running)
                 for (const auto& entry : header->state().menu)
                     EXPECT_EQ(entry.title.ends_with(" (running)"), running.contains(entry.appID))
                         << entry.title;
             // In this row the target is the app that was not shown at first. The action window
             // must follow the user's choice, even where the other app is the running one.
             const auto chosen = w.other(shown);
             header->choose(chosen.id);
             EXPECT_EQ(w.headerApp().id, chosen.id);
             auto* section = w.shown<AppActionsSection>();
             ASSERT_NE(section, nullptr);
             section->findChild<QAbstractButton*>("link")->click();
             useActionWindow(w, ActionWindows::deepLink(), chosen, udid, round);
             // Without this the explicit choice could outlive the row's turn, and the test's check
             // of the default app after the next poll could fail.
             w.selection.selectApp(std::nullopt); // back to the running one
         }},
    };
    // One world for every row: each row's checks compare before and after its own action.
    TwoSimulators world;
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The iPad comes first and the world starts on the iPhone, so the focus alternates without
        // a break, also from one row to the next. The second pass returns to simulators the panel
        // has already shown.
        for (int repeat = 0; repeat < 2; ++repeat)
            for (const auto& udid : {world.pad, world.phone}) {
                SCOPED_TRACE("to " + world.deviceName(udid) + ", pass " + std::to_string(repeat));
                world.focus(udid);
                {
                    SCOPED_TRACE("at once after the move");
                    standin::clearCalls();
                    // No fixed app is expected here, since the new simulator's running apps may
                    // not be known yet. Whatever the header names at this moment is what the
                    // action must reach.
                    row.act(world, world.headerApp(), udid, round++);
                    world.restoreRunningApps();
                }
                // Runs after restoreRunningApps, so it reads the starting state and not what the
                // previous action stopped or launched.
                world.poll(udid);
                {
                    SCOPED_TRACE("once its running apps were read");
                    const auto shown = world.headerApp();
                    // On the iPad the running Tide Tables is expected; on the iPhone nothing runs,
                    // and Harbor Notes is expected.
                    EXPECT_EQ(shown.id, udid == world.pad ? tidesID : notesID);
                    standin::clearCalls();
                    row.act(world, shown, udid, round++);
                    world.restoreRunningApps();
                }
                // A failed ASSERT in a row or helper returns only from that function. This stops
                // the whole test, since later rounds would build on a broken state; failed EXPECTs
                // let it go on.
                if (::testing::Test::HasFatalFailure())
                    return;
            }
    }
}
