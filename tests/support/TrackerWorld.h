#pragma once

// Shared pieces of the panel tests: windows of scripted applications on the fake window server,
// a panel window that lives in the fake server's window list, and the tracker's surroundings.

#include <unistd.h>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/panel/PanelWindow.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/tasks/Clock.h"
#include "tests/support/FakeWindowServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

namespace panelfixtures {

inline platform::WindowInfo window(std::uint32_t number, std::int32_t pid, const std::string& bundle,
                                   platform::ScreenRect bounds, const std::string& title = "",
                                   int layer = platform::WindowLayer::normal) {
    platform::WindowInfo info;
    info.number = number;
    info.ownerPID = pid;
    info.bundleIdentifier = bundle;
    info.ownerName = bundle == "com.apple.iphonesimulator" ? "Simulator" : bundle;
    info.layer = layer;
    info.bounds = bounds;
    info.title = title;
    return info;
}

inline platform::RunningApplication application(const std::string& bundle, std::int32_t pid) {
    return {bundle, bundle == "com.apple.iphonesimulator" ? "Simulator" : bundle, pid};
}

// A panel window that appears in the fake server's list while shown, so that stacking and the
// order check run against the same list the tracker reads. Frames are kept bottom-left and
// written to the list top-left, as the real server would report them.
class ListedPanelWindow final : public PanelWindow {
public:
    ListedPanelWindow(testsupport::FakeWindowServer& server, std::uint32_t number)
        : server_(server)
        , number_(number) {}

    std::uint32_t windowNumber() override { return number_; }
    platform::ScreenRect frame() override { return frame_; }
    void setFrame(const platform::ScreenRect& frame, bool) override {
        frame_ = frame;
        ++frameChanges;
        if (auto* listed = server_.window(number_))
            listed->bounds = platform::topLeftFrame(frame, server_.height);
    }
    double alpha() override { return alpha_; }
    void setAlpha(double alpha) override { alpha_ = alpha; }
    bool isVisible() override { return server_.window(number_) != nullptr; }
    void orderWindow(platform::WindowOrder order, std::uint32_t relativeTo) override {
        if (!isVisible())
            server_.windows.push_back(window(number_, static_cast<std::int32_t>(::getpid()), "Tidewright",
                                             platform::topLeftFrame(frame_, server_.height)));
        server_.orderWindow(number_, order, relativeTo);
        lastOrder = order;
    }
    void orderOut() override {
        std::erase_if(server_.windows, [&](const platform::WindowInfo& w) { return w.number == number_; });
    }

    int frameChanges = 0;
    std::optional<platform::WindowOrder> lastOrder;

private:
    testsupport::FakeWindowServer& server_;
    std::uint32_t number_;
    platform::ScreenRect frame_;
    double alpha_ = 1;
};

// A window tracker on the fake window server and a manual clock, with empty catalogues, in a
// scratch home folder. Test fixtures derive from it to build on the same world.
struct TrackerWorld {
    testsupport::TemporaryHome home;
    tasks::ManualClock clock;
    tasks::ScopedClock scoped{clock};
    testsupport::FakeWindowServer server;
    SimulatorApps simulators;
    PhysicalDevices devices;
    DeviceHubTracker tracker{server, simulators, devices, clock};
};

} // namespace panelfixtures
