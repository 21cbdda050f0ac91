// Figures for screenshots: the stand-in's own `simctl io ... screenshot` alone, the capture
// (device type lookup, the tool, decoding), framing a 1170×2532 screen, and capture plus framing.
// Medians of 20 runs each.
//   capture-bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QColor>
#include <QImage>

#include "app/capture/DeviceFrame.h"
#include "app/capture/Screenshots.h"
#include "app/commands/ProcessRunner.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMilliseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return (times[times.size() / 2] + times[(times.size() - 1) / 2]) / 2;
}

} // namespace

int main() {
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    const auto udid = testsupport::standin::bootedSimulator("iPhone 16", "iPhone 16");
    const auto folder = platform::userTemporaryDirectory();
    const auto file = folder / "bench.png";
    const std::string xcrun = platform::toolPath(platform::Tool::xcrun);
    constexpr int runs = 20;

    const double tool = medianMilliseconds(runs, [&] {
        runProcess(xcrun, {"simctl", "io", udid, "screenshot", "--display=internal", file.string()});
    });
    std::printf("stand-in simctl io screenshot alone (1179x2556): median %.1f ms\n", tool);

    const double capture = medianMilliseconds(runs, [&] { Screenshots::capture(udid, folder); });
    std::printf("Screenshots::capture (lookup, tool, decode): median %.1f ms\n", capture);

    const DeviceScreen screen{"internal",
                              1170,
                              2532,
                              3,
                              std::filesystem::path(platform::deviceKitChromeDirectory()) /
                                  "phone16.devicechrome",
                              std::nullopt};
    QImage bitmap(1170, 2532, QImage::Format_ARGB32);
    bitmap.fill(QColor(90, 140, 220));
    const double framing = medianMilliseconds(runs, [&] { DeviceFrame::framedPNG(bitmap, screen); });
    std::printf("DeviceFrame::framedPNG of 1170x2532 (render and PNG encode): median %.1f ms\n", framing);

    const double both = medianMilliseconds(runs, [&] {
        if (auto captured = Screenshots::capture(udid, folder)) {
            auto framedScreen = screen;
            if (captured->screen)
                framedScreen = *captured->screen;
            DeviceFrame::framedPNG(captured->bitmap, framedScreen);
        }
    });
    std::printf("capture plus framing: median %.1f ms\n", both);
    return 0;
}
