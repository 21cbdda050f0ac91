#pragma once

// The stand-in state the menu tests build on: two booted iPhones with apps, a watch, one connected
// device with status-bar presets and a recent push in the action history; the models read from the
// stand-in, the tracker on a fake window server, toasts recorded.

#include <chrono>

#include "app/agent_server/MCPServer.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/menu/StatusMenuController.h"
#include "app/network/NetworkModel.h"
#include "app/network/SetupGuide.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "tests/menu/AcceptingProxy.h"
#include "tests/support/FakeWindowServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace menutests {

namespace standin = testsupport::standin;

struct MenuWorld {
    MenuWorld() {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        first = standin::bootedSimulator("iPhone A");
        second = standin::bootedSimulator("iPhone B");
        watch = standin::bootedSimulator("Watch C", "Apple Watch Series 10 (46mm)");
        standin::installApp(first, {.bundleIdentifier = "com.example.notes", .name = "Notes"});
        // Shop goes on both iPhones and Notes on one, so an action on Shop can concern two
        // installs.
        standin::installApp(first, {.bundleIdentifier = "com.example.shop", .name = "Shop"});
        standin::installApp(second, {.bundleIdentifier = "com.example.shop", .name = "Shop"});
        deviceID = standin::attachDevice(
            "Jo’s iPhone",
            {"--model", "iPhone 16 Pro", "--capabilities",
             "com.apple.coredevice.feature.simulateStatusBar,com.apple.coredevice.feature.screenrecording",
             "--app", "com.example.field,Field,2.0,7"});
        // Has to follow the installs, because the models hold only what the scan found at that
        // moment.
        rescan();
        PhysicalDevice device;
        device.id = deviceID;
        device.name = "Jo’s iPhone";
        device.model = "iPhone 16 Pro";
        device.capabilities = {"com.apple.coredevice.feature.simulateStatusBar",
                               "com.apple.coredevice.feature.screenrecording"};
        devices.devices.set({device});
        SimulatorActions::Recent recent;
        recent.id = "1";
        recent.kind = SimulatorActions::Kind::push("Order shipped", "{\"aps\":{\"alert\":\"Shipped\"}}");
        recent.bundleID = "com.example.shop";
        recent.appName = "Shop";
        recent.udid = first;
        recent.deviceName = "iPhone A";
        // Counted from the system clock, not from the ManualClock below, so advancing that clock
        // does not age this entry.
        recent.date = std::chrono::system_clock::now() - std::chrono::minutes(5);
        actions.history.set({recent});
        // Comes last so that a test looking through the recorded calls does not find those of the
        // setup.
        standin::clearCalls();
    }
    // The surface is process-wide and is cleared, not put back to an earlier one, so two worlds
    // must not overlap.
    ~MenuWorld() { Toasts::setSurface(nullptr); }

    void rescan() {
        auto [apps, booted] = SimulatorApps::scan();
        simulators.apps.set(apps);
        simulators.devices.set(booted);
    }

    // A menu built from these works on this world's own objects: adding a host there, for example,
    // changes network.hostRules here.
    MenuServices services() {
        return MenuServices{simulators, devices, selection, server, actions, permissions, network, guide};
    }

    // Declared first, so it is built before the other members and destroyed after them.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    std::string first, second, watch, deviceID;
    SimulatorApps simulators;
    PhysicalDevices devices;
    testsupport::FakeWindowServer windowServer;
    tasks::ManualClock clock;
    // Members are built in declaration order, so what the tracker, the selection and the network
    // model are given must stay above them.
    DeviceHubTracker tracker{windowServer, simulators, devices, clock};
    DeviceHubSelection selection{tracker, simulators, devices};
    MCPServer server;
    SimulatorActions actions;
    Permissions permissions;
    AcceptingProxy proxy;
    // The lambda captures nothing, so its coroutine cannot outlive captured state; it finishes
    // with a default status without waiting.
    SetupGuide guide{
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; }};
    NetworkModel network{simulators, proxy, guide};
};

} // namespace menutests
