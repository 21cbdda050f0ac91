// Figures for screenshots: the stand-in's own `simctl io ... screenshot` alone, the capture
// (device type lookup, the tool, decoding), framing a 1170×2532 screen, and capture plus framing.
// Then the panel's whole screenshot beside the bare tool with the same fixed waits (clean status
// bar, 0.4 s pause, clear), and their ratio. Medians of 20 runs each. Then framing a 10 s
// 1170×2532 recording (30 frames a second) into a ProRes 4444 movie, in frames per second, beside
// `ffmpeg` runs whose overlay filter composites the same frames onto the same frame picture with
// the same encoder, two runs each in turns, and their ratio with the machine's load.
//   capture-bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include <QColor>
#include <QImage>

#include "app/capture/DeviceFrame.h"
#include "app/capture/FramedVideo.h"
#include "app/capture/Screenshots.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/tracking/DeviceHubShortcuts.h"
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
    std::printf(
        "DeviceFrame::framedPNG of 1170x2532 (kept frame art, compositing, PNG encode): median %.1f ms\n",
        framing);

    const double both = medianMilliseconds(runs, [&] {
        if (auto captured = Screenshots::capture(udid, folder)) {
            auto framedScreen = screen;
            if (captured->screen)
                framedScreen = *captured->screen;
            DeviceFrame::framedPNG(captured->bitmap, framedScreen);
        }
    });
    std::printf("capture plus framing: median %.1f ms\n", both);

    // The panel's whole screenshot as the user waits for it: the status-bar check, the clean
    // status bar, the 0.4 s pause, the capture, framing, PNG encoding, the file and the clear.
    // Beside it, in turns, the bare tool with the same fixed steps: override, pause, clear.
    DeviceHubShortcuts::ScreenshotRequest request;
    request.udid = udid;
    request.name = "iPhone 16";
    request.folder = folder / "shots";
    const auto panelScreenshot = [&] {
        const auto start = Clock::now();
        const bool overridden = DeviceTools::hasStatusBarOverrides(udid);
        const bool applied = !overridden && DeviceHubShortcuts::applyCleanStatusBar(udid, false);
        if (applied)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto outcome = DeviceHubShortcuts::captureScreenshot(request, std::chrono::system_clock::now());
        if (applied)
            DeviceTools::clearStatusBar(udid);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::filesystem::remove_all(request.folder);
        return std::holds_alternative<DeviceHubShortcuts::ScreenshotOutcome>(outcome) ? elapsed : -1.0;
    };
    const auto bareScreenshot = [&] {
        const auto start = Clock::now();
        DeviceHubShortcuts::applyCleanStatusBar(udid, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        runProcess(xcrun, {"simctl", "io", udid, "screenshot", "--display=internal", file.string()});
        DeviceTools::clearStatusBar(udid);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    DeviceFrame::clearStillFrames();
    const double first = panelScreenshot();
    std::printf("first framed screenshot of a device type (frame art rendered beside the tool): %.1f ms\n",
                first);
    std::vector<double> oursTimes, bareTimes;
    for (int i = 0; i < runs; ++i) {
        bareTimes.push_back(bareScreenshot());
        oursTimes.push_back(panelScreenshot());
    }
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return (times[times.size() / 2] + times[(times.size() - 1) / 2]) / 2;
    };
    const double oursMedian = median(oursTimes), bareMedian = median(bareTimes);
    std::printf("panel screenshot (check, clean status bar, 0.4 s, capture, frame, PNG, file, clear): "
                "median %.1f ms\n",
                oursMedian);
    std::printf(
        "bare simctl io screenshot with the same fixed waits (override, 0.4 s, clear): median %.1f ms\n",
        bareMedian);
    std::printf("capture-and-frame: %.2fx the bare capture plus fixed waits (goal: at most 1.30x): %s\n",
                oursMedian / bareMedian,
                oursMedian <= 1.3 * bareMedian ? "meets the goal" : "misses the goal");

    // A 10 s recording of a moving picture, as the recorder writes it (H.264 in QuickTime).
    const auto movie = folder / "recording.mov";
    if (!runProcess("/usr/bin/ffmpeg",
                    {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1170x2532:r=30:d=10",
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", movie.string()})) {
        std::printf("framing a recording: ffmpeg couldn't make the source movie\n");
        return 1;
    }
    constexpr double frames = 300;
    const auto framed = folder / "framed.mov";
    const auto layers = DeviceFrame::videoLayers(screen, {1170, 2532});
    const auto under = folder / "under.png";
    layers->under.save(QString::fromStdString(under.string()));
    const int x = static_cast<int>(std::lround(layers->art.screenRect.left() * layers->art.scale));
    const int y = static_cast<int>(std::lround(layers->art.screenRect.top() * layers->art.scale));
    const auto seconds = [](const std::function<bool()>& work) {
        const auto start = Clock::now();
        const bool done = work();
        return done ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    const auto ours = [&] {
        return seconds([&] {
            FramedVideo::compose(movie, screen, framed);
            return true;
        });
    };
    const auto theirs = [&] {
        return seconds([&] {
            return runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-loop", "1", "-i",
                                                  under.string(), "-i", movie.string(), "-filter_complex",
                                                  "[0:v][1:v]overlay=" + std::to_string(x) + ":" +
                                                      std::to_string(y) + ":shortest=1",
                                                  "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                                                  "yuva444p10le", (folder / "overlay.mov").string()})
                .has_value();
        });
    };
    // The machine is shared: the two take turns, ours, ffmpeg, ffmpeg, ours, so that a load that
    // rises or falls during the runs weighs on both alike.
    double load[3] = {};
    getloadavg(load, 3);
    const double turns[4] = {ours(), theirs(), theirs(), ours()};
    double after[3] = {};
    getloadavg(after, 3);
    const bool overlaid = turns[1] > 0 && turns[2] > 0;
    std::printf("FramedVideo::compose of 10 s 1170x2532 (300 frames, mask, both layers, ProRes 4444): "
                "%.1f s and %.1f s, %.1f frames/s\n",
                turns[0], turns[3], 2 * frames / (turns[0] + turns[3]));
    std::printf("ffmpeg overlay filter, same frames onto the same frame picture (no mask, ProRes 4444): "
                "%.1f s and %.1f s, %.1f frames/s%s\n",
                turns[1], turns[2], 2 * frames / (turns[1] + turns[2]), overlaid ? "" : " (ffmpeg failed)");
    std::printf("load average while framing: %.1f before, %.1f after (%u cores)\n", load[0], after[0],
                std::thread::hardware_concurrency());
    if (overlaid) {
        const double ratio = (turns[1] + turns[2]) / (turns[0] + turns[3]);
        std::printf(
            "framing speed: %.2fx the frames per second of ffmpeg's overlay (goal: at least 1.00x): %s\n",
            ratio, ratio >= 1.0 ? "met" : "not met");
    }
    return 0;
}
