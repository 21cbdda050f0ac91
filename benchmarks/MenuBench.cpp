// Figures for the status menu on a large stand-in set: building and drawing the top level (lazy
// submenus unfilled), and the first fill of one app submenu and one simulator submenu, beside the
// stand-in listing that feeds the menu.
//   menu-bench [--sims N] [--apps M] [--devices D]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QMenu>

#include "app/agent_server/MCPServer.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "app/menu/MenuRenderer.h"
#include "app/menu/StatusMenuController.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/system/ToolPaths.h"
#include "tests/menu/AcceptingProxy.h"
#include "tests/support/FakeWindowServer.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `once` does its own timing and returns milliseconds, which lets a caller prepare a round outside
// the measured part. The times are sorted, so the last is the worst; of 50 runs the median is the
// 26th, and `rounds` must be at least 1.
template <class F> void report(const char* what, int rounds, F&& once) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(once());
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.2f ms, worst %.2f ms (%d runs)\n", what, times[times.size() / 2], times.back(),
                rounds);
}

} // namespace

int main(int argc, char** argv) {
    int sims = 20, apps = 40, devices = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--sims") == 0)
            sims = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--apps") == 0)
            apps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--devices") == 0)
            devices = std::atoi(argv[i + 1]);
    }
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);
    // Has to come before the application object is made, since Qt picks its platform plugin then.
    // Offscreen lets the menus be drawn without a display; a platform already chosen in the
    // environment is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;

    const auto setupStart = Clock::now();
    for (int sim = 0; sim < sims; ++sim) {
        const auto udid = testsupport::standin::bootedSimulator("Bench iPhone " + std::to_string(sim));
        for (int app = 0; app < apps; ++app) {
            xcrun::AppBundleSpec bundleSpec;
            bundleSpec.bundleIdentifier = "com.example.bench" + std::to_string(app);
            bundleSpec.name = "Bench" + std::to_string(app);
            bundleSpec.displayName = bundleSpec.name;
            testsupport::standin::installApp(udid, bundleSpec);
        }
    }
    std::vector<PhysicalDevice> connected;
    for (int i = 0; i < devices; ++i) {
        const auto name = "Bench Phone " + std::to_string(i);
        const auto id = testsupport::standin::attachDevice(
            name, {"--capabilities", "com.apple.coredevice.feature.simulateStatusBar"});
        connected.push_back(
            {id, name, "iPhone 16", std::nullopt, {"com.apple.coredevice.feature.simulateStatusBar"}});
    }
    std::printf("set-up of %d booted simulators with %d apps each and %d devices: %.1f s\n", sims, apps,
                devices, msSince(setupStart) / 1000);

    SimulatorApps simulators;
    // The clock stops before the results are stored, so updating the models isn't counted. The
    // models keep the last round's lists, and the menu below is built from them.
    report("stand-in listing (catalogue scan)", 10, [&] {
        const auto start = Clock::now();
        auto [list, booted] = SimulatorApps::scan();
        const double ms = msSince(start);
        simulators.apps.set(list);
        simulators.devices.set(booted);
        return ms;
    });
    PhysicalDevices physical;
    physical.devices.set(connected);
    // From here on, objects are declared after the ones they are given. Locals are destroyed in
    // reverse, so the controller goes first and nothing it was handed disappears before it. Keep
    // that order when adding a service.
    testsupport::FakeWindowServer windowServer;
    DeviceHubTracker tracker(windowServer, simulators, physical);
    DeviceHubSelection selection(tracker, simulators, physical);
    MCPServer server;
    SimulatorActions actions;
    Permissions permissions;
    menutests::AcceptingProxy proxy;
    // The status check is a coroutine that finishes at once with a default status, so the guide
    // looks at no real proxy set-up.
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    NetworkModel network(simulators, proxy, guide);
    StatusMenuController controller(
        MenuServices{simulators, physical, selection, server, actions, permissions, network, guide}, {});
    // One menu is drawn into again in every round, as with a menu that stays in place and is
    // refreshed.
    QMenu menu;
    std::printf("menu lists %zu apps and %zu simulators\n", simulators.apps.get().size(),
                simulators.devices.get().size());

    // Both halves count here: rebuilding the controller's menu model and rendering it into the Qt
    // menu.
    report("top-level build and draw (lazy submenus unfilled)", 50, [&] {
        const auto start = Clock::now();
        controller.rebuildMenu();
        MenuRenderer::render(*controller.menu(), menu);
        return msSince(start);
    });
    // front() needs a listing with at least one app; the simulator name below likewise needs one
    // simulator.
    const std::string appName = simulators.apps.get().front().name;
    report("first fill and draw of one app submenu", 50, [&] {
        // Rebuilt in each round and outside the clock. Without this only the first round could be
        // a first fill, and the rest would time a submenu that is already filled.
        controller.rebuildMenu();
        MenuRenderer::render(*controller.menu(), menu);
        // Looked up after the rebuild, so that the pointer comes from the current menu and not
        // from the one before it.
        Menu* app = controller.menu()->submenuNamed(appName);
        QMenu drawn;
        const auto start = Clock::now();
        // willOpen has to come before the render: it is the step that fills the lazy submenu, and
        // rendering first would draw it unfilled.
        app->willOpen();
        MenuRenderer::render(*app, drawn);
        return msSince(start);
    });
    const std::string simulatorName = simulators.devices.get().front().name;
    report("first fill and draw of one simulator submenu", 50, [&] {
        controller.rebuildMenu();
        MenuRenderer::render(*controller.menu(), menu);
        // Simulators sit one level deeper, so the lookup goes through the "Simulators" submenu
        // first.
        Menu* simulator = controller.menu()->submenuNamed("Simulators")->submenuNamed(simulatorName);
        QMenu drawn;
        const auto start = Clock::now();
        simulator->willOpen();
        MenuRenderer::render(*simulator, drawn);
        return msSince(start);
    });
    // Let the slow-animation reads the simulator submenus started finish before the set goes.
    testsupport::spinFor(std::chrono::milliseconds(500));
    return 0;
}
