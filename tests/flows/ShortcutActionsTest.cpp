// The host-window shortcuts' actions on a scripted selection: the refusals of the simulator-only
// actions, their messages from the stand-in simulator, the network speed cycle against a network
// model whose applies wait, and the side panel toggle.
#include <gtest/gtest.h>

#include "app/cleaner/Cleanup.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/flows/ShortcutActions.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "tests/network/NetworkFakes.h"
#include "tests/support/FakeWindowServer.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace standin = testsupport::standin;
namespace shortcuts = DeviceHubShortcuts;

namespace {

// Fills the window factory that SetupGuide needs in the network test. It reports itself hidden
// even after present(), so no real window opens.
class NoGuideWindow final : public SetupGuideWindow {
public:
    bool isVisible() const override { return false; }
    void present() override {}
    void close() override {}
};

// Puts a real selection, tracker and device models on top of a fake window server, and records
// toasts instead of showing them. Tests script a situation by setting simulators, devices and the
// selection's override directly, then press a row through toastOf().
class ShortcutActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
    }
    // The surface is a raw pointer to a member of this fixture, so it has to be cleared before the
    // recorder is destroyed with the fixture.
    void TearDown() override { Toasts::setSurface(nullptr); }

    // Runs the shortcut row and answers the toast it shows.
    ToastContent toastOf(std::size_t row) {
        // The count is taken before the press, so a toast left from an earlier press is not
        // mistaken for the answer, whether the new one comes at once or only after a command has
        // run.
        const auto before = toasts.shown.size();
        shortcuts::runShortcut(row, selection);
        EXPECT_TRUE(testsupport::spinUntil([&] { return toasts.shown.size() > before; }));
        // After a timeout the test has already failed; the empty toast avoids returning an old one
        // or calling back() on an empty list.
        return toasts.shown.size() > before ? toasts.shown.back() : ToastContent{};
    }

    // Members are built in this order and destroyed in reverse, so the temporary home is in place
    // before the models exist and outlasts them.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    testsupport::FakeWindowServer server;
    SimulatorApps simulators;
    PhysicalDevices devices;
    // Built from the three members above, as the selection is built from this tracker, so the
    // declaration order has to stay.
    DeviceHubTracker tracker{server, simulators, devices};
    DeviceHubSelection selection{tracker, simulators, devices};
};

// Positions in the shortcut table that runShortcut() indexes; reordering that table means changing
// these too, and the literal 6 in the last test.
constexpr std::size_t cycleRow = 0, panelRow = 5, shakeRow = 7, appearanceRow = 8, memoryRow = 9;

} // namespace

TEST_F(ShortcutActionsTest, SimulatorOnlyShortcutsRefuseWhatIsNotAnIOSSimulator) {
    const auto now = std::chrono::system_clock::now();
    const SimulatorDevice watch{"W-1", "Apple Watch Ultra", now, "watchOS"};
    const PhysicalDevice phone{"DEV-1", "Kim’s iPhone", {}, {}, {}};
    struct Row {
        const char* name;
        std::vector<SimulatorDevice> simulators;
        std::vector<PhysicalDevice> devices;
        std::optional<std::string> picked;
        ToastContent toast; // with the symbol of the row pressed
    };
    // The first case lists a watch simulator as well, yet the refusal names the phone: the picked
    // device wins over a listed simulator. With nothing booted there is no device to name, so the
    // detail is absent. A watch is a simulator but the wrong kind, hence its different title.
    const std::vector<Row> rows = {
        {"connected device",
         {watch},
         {phone},
         "DEV-1",
         {"Only available on simulators", "Kim’s iPhone is a physical device.", "", true}},
        {"nothing booted", {}, {}, std::nullopt, {"No simulator running", std::nullopt, "", true}},
        {"watch simulator",
         {watch},
         {},
         std::nullopt,
         {"Only available on iPhone and iPad simulators", "Apple Watch Ultra", "", true}},
    };
    // A refusal keeps the symbol of the action that was pressed, so each of the three situations
    // is tried with each of these three rows, nine toasts in all.
    const std::vector<std::pair<std::size_t, std::string>> keys = {
        {shakeRow, "iphone.radiowaves.left.and.right"},
        {appearanceRow, "circle.lefthalf.filled"},
        {memoryRow, "memorychip"}};
    for (const auto& row : rows) {
        // The fixture lives through the whole loop, so all three values are set each time; the
        // nullopt in the second row is what clears the "DEV-1" picked by the first.
        simulators.devices.set(row.simulators);
        devices.devices.set(row.devices);
        selection.deviceOverride.set(row.picked);
        for (const auto& [key, symbol] : keys) {
            auto expected = row.toast;
            expected.symbol = symbol;
            EXPECT_EQ(toastOf(key), expected) << row.name << ", row " << key;
        }
    }
    // Checked once after the loop, so it covers all nine presses.
    EXPECT_TRUE(standin::calls().empty()) << "a refusal runs no command";
}

TEST_F(ShortcutActionsTest, SimulatorShortcutsReportWhatTheSimulatorDid) {
    const auto udid = standin::bootedSimulator("iPhone 16");
    // The model learns of the booted simulator only through this refresh. Its own commands are
    // then cleared from the record, so the last call seen below belongs to the shortcut.
    auto refresh = simulators.refresh();
    ASSERT_TRUE(testsupport::spinUntil([&] { return refresh.isDone(); }));
    standin::clearCalls();

    EXPECT_EQ(toastOf(shakeRow),
              (ToastContent{"Shake sent", std::nullopt, "iphone.radiowaves.left.and.right", false}));
    // Stops the test here if nothing was recorded, because back() needs at least one call.
    ASSERT_FALSE(standin::calls().empty());
    EXPECT_EQ(standin::calls().back().at("argv"),
              (nlohmann::json{"simctl", "notify_post", udid, "com.apple.UIKit.SimulatorShake"}));
    // The two presses depend on each other: the simulator starts light, the first press turns it
    // dark and the second turns it light again.
    EXPECT_EQ(toastOf(appearanceRow).title, "Dark appearance");
    EXPECT_EQ(toastOf(appearanceRow).title, "Light appearance");
    EXPECT_EQ(toastOf(memoryRow), (ToastContent{"Memory warning sent", std::nullopt, "memorychip", false}));

    // Listed but gone from the simulator tool: the command fails and names the simulator.
    standin::run({"simctl", "shutdown", udid});
    // The model was not refreshed after the shutdown, so the selection still offers the iPhone 16
    // and the press gets as far as the failing command.
    EXPECT_EQ(toastOf(shakeRow), (ToastContent{"Didn’t work on iPhone 16", std::nullopt,
                                               "iphone.radiowaves.left.and.right", true}));
}

TEST_F(ShortcutActionsTest, NetworkCycleStepsFromTheLatestRequest) {
    const auto now = std::chrono::system_clock::now();
    const SimulatorDevice phone{"S-1", "iPhone 16", now, "iOS"};
    simulators.devices.set({phone});
    // A simulator alone is not enough: the speed belongs to an app, and none is listed yet.
    EXPECT_EQ(toastOf(cycleRow), (ToastContent{"No app to throttle", "Install an app on the simulator first.",
                                               "network", true}));

    // The app refers to the simulator by the id "S-1" twice, in its device list and in the install
    // record added next.
    SimulatorApp shop{"com.example.Shop", "Shop", "Shop.app", {"S-1"}, {}, {}, "1.0"};
    shop.installs.push_back({"S-1", "iPhone 16", "/sim/S-1/data/Containers/Bundle/Application/F1/Shop.app"});
    simulators.apps.set({shop});
    networkfixtures::ScriptedProxy proxy;
    proxy.configured = true;
    proxy.holdApplies = true; // nothing is applied while the keys are pressed
    // The status coroutine finishes at once with a default status, so the guide has nothing to
    // wait for.
    SetupGuide guide{
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; },
        [](SetupGuide&) { return std::make_unique<NoGuideWindow>(); }};
    dialogs::ScriptedDialogPort dialogs;
    // Takes the proxy, guide and dialogs declared above, which therefore outlive it.
    NetworkModel network(simulators, proxy, guide, &dialogs);

    std::vector<std::string> named;
    // With every apply held, stepping from the applied speed would name Wi-Fi three times.
    // Stepping from the last request gives Wi-Fi, 5G, LTE.
    for (int press = 0; press < 3; ++press) {
        const auto before = toasts.shown.size();
        shortcuts::cycleNetworkSpeed(selection, network);
        // There is no waiting here: the toast must be shown before cycleNetworkSpeed() returns,
        // and exactly one for each press.
        ASSERT_EQ(toasts.shown.size(), before + 1);
        named.push_back(toasts.shown.back().title);
        EXPECT_EQ(toasts.shown.back().symbol, network.requestedProfile(shop).symbol);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Shop: Wi-Fi", "Shop: 5G", "Shop: LTE"}));
    EXPECT_EQ(network.requestedProfile(shop).id, "lte");

    // A timed scenario steps to Wi-Fi; after Off comes No Limit, with the plain network symbol.
    EXPECT_EQ(shortcuts::nextSpeed(netplan::NetworkProfile::scenarios().front()).id, "wifi");
    // Sets the starting point directly, so the next press steps from Off and not from the LTE left
    // by the loop.
    network.setProfile(*netplan::NetworkProfile::profile("off"), shop);
    shortcuts::cycleNetworkSpeed(selection, network);
    EXPECT_EQ(toasts.shown.back(), (ToastContent{"Shop: No Limit", std::nullopt, "network", false}));

    const PhysicalDevice kim{"DEV-1", "Kim’s iPhone", {}, {}, {}};
    devices.devices.set({kim});
    // The simulator and its app are still listed, but the picked phone takes precedence and the
    // cycle refuses, with a reason of its own about traffic.
    selection.deviceOverride.set("DEV-1");
    shortcuts::cycleNetworkSpeed(selection, network);
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Only available on simulators",
                            "Kim’s iPhone’s traffic doesn’t go through this Mac.", "network", true}));
    // Lets work still queued on the main queue run while the network model, guide and proxy, all
    // locals of this test, are alive.
    ASSERT_TRUE(testsupport::drainMainQueue());
}

TEST_F(ShortcutActionsTest, SidePanelToggleSaysWhichWayItWent) {
    // The starting state is read, not assumed. If the panel starts enabled, the presses say
    // hidden, then shown; otherwise the reverse. Two presses bring it back to where it was.
    const bool was = selection.isEnabled();
    EXPECT_EQ(toastOf(panelRow).title, was ? "Side panel hidden" : "Side panel shown");
    EXPECT_EQ(selection.isEnabled(), !was);
    EXPECT_EQ(toastOf(panelRow), (ToastContent{was ? "Side panel shown" : "Side panel hidden", std::nullopt,
                                               "sidebar.right", false}));
    EXPECT_EQ(selection.isEnabled(), was);
}

TEST_F(ShortcutActionsTest, DerivedDataRowGoesThroughTheCleanupEnginesBusyCheck) {
    // The cleanup engine is shared by the whole process, so the flag set here must be reset at the
    // end or later tests would find it busy. No task is started; the flag alone makes the row
    // answer with the busy toast.
    auto& cleanup = Cleanup::shared();
    cleanup.isWorking = true;
    EXPECT_EQ(toastOf(6),
              (ToastContent{"Please wait", "Another task is still running: a cleanup, snapshot, or download.",
                            "hourglass", true}));
    cleanup.isWorking = false;
}
