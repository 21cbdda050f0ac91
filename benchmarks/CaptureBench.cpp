// Figures for screenshots: the stand-in's own `simctl io ... screenshot` alone, the capture
// (device type lookup, the tool, decoding), framing a 1170×2532 screen, and capture plus framing.
// Then the panel's whole screenshot beside the bare tool with the same fixed waits (clean status
// bar, 0.4 s pause, clear), and their ratio. Medians of 20 runs each. Then the framed iPhone 16
// Pro and iPad Air screenshots' PNG sizes and encoding times beside libpng's defaults, with the
// size ratios. Then framing a 10 s 1170×2532 recording (30 frames a second) into a ProRes 4444
// movie, in frames per second and peak memory, beside `ffmpeg` runs whose overlay filter
// composites the same frames onto the same frame picture with prores_ks and with prores_aw, in
// turns (ours, ks, aw, aw, ks, ours), with the ratios, their goals and the machine's load; then a
// 6 s and a 60 s iPad recording, for memory.
//   capture-bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <sys/resource.h>

#include "app/capture/DeviceFrame.h"
#include "app/capture/FramedVideo.h"
#include "app/capture/PNGEncoder.h"
#include "app/capture/Screenshots.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/AppBundle.h"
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

// Peak resident memory of this process since the last reset, in MB (Linux's high-water mark).
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The largest peak resident memory of any child process waited for so far, in MB.
double childrenPeakMemoryMB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Pages swapped in and out since boot.
std::pair<long, long> swappedPages() {
    std::ifstream vmstat("/proc/vmstat");
    long in = 0, out = 0;
    std::string key;
    long value = 0;
    while (vmstat >> key >> value) {
        if (key == "pswpin")
            in = value;
        else if (key == "pswpout")
            out = value;
    }
    return {in, out};
}

double loadAverage() {
    double load[3] = {};
    getloadavg(load, 3);
    return load[0];
}

double seconds(const std::function<bool()>& work) {
    const auto start = Clock::now();
    const bool done = work();
    return done ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
}

// A recording of a moving picture as the recorder writes it (H.264 in QuickTime, 30 frames a
// second).
bool makeRecording(const std::filesystem::path& movie, QSize size, int length) {
    return runProcess("/usr/bin/ffmpeg",
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=s=" + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                           ":r=30:d=" + std::to_string(length),
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", movie.string()})
        .has_value();
}

DeviceScreen benchScreen(const std::string& chrome, const std::string& mask, int width, int height,
                         double scale) {
    const std::filesystem::path deviceKit =
        std::filesystem::path(platform::deviceKitChromeDirectory()).parent_path();
    return {"internal", width, height, scale, deviceKit / "Chrome" / chrome, deviceKit / "Masks" / mask};
}

// Framing a 10 s iPhone recording, in turns with ffmpeg's overlay filter compositing the same
// pictures onto the same frame picture with each ProRes encoder (ours, prores_ks, prores_aw,
// prores_aw, prores_ks, ours); then a 60 s iPad recording alone, for its memory.
bool frameRecordings(const std::filesystem::path& folder) {
    const DeviceScreen phone = benchScreen("phone16.devicechrome", "iPhone 16.pdf", 1170, 2532, 3);
    const auto movie = folder / "recording.mov";
    constexpr int length = 10;
    constexpr double frames = 30 * length;
    if (!makeRecording(movie, {phone.width, phone.height}, length)) {
        std::printf("framing a recording: ffmpeg couldn't make the source movie\n");
        return false;
    }
    const auto framed = folder / "framed.mov";
    const auto layers = DeviceFrame::videoLayers(phone, {phone.width, phone.height});
    if (!layers) {
        std::printf("framing a recording: no frame art for the iPhone 16\n");
        return false;
    }
    const auto under = folder / "under.png";
    layers->under.save(QString::fromStdString(under.string()));
    const int x = static_cast<int>(std::lround(layers->art.screenRect.left() * layers->art.scale));
    const int y = static_cast<int>(std::lround(layers->art.screenRect.top() * layers->art.scale));
    double oursPeak = 0;
    const auto ours = [&] {
        resetPeakMemory();
        const double taken = seconds([&] {
            FramedVideo::compose(movie, phone, framed);
            return true;
        });
        oursPeak = std::max(oursPeak, peakMemoryMB());
        return taken;
    };
    const auto overlay = [&](const std::string& encoder, const std::string& profile) {
        return seconds([&] {
            return runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-loop", "1", "-i",
                                                  under.string(), "-i", movie.string(), "-filter_complex",
                                                  "[0:v][1:v]overlay=" + std::to_string(x) + ":" +
                                                      std::to_string(y) + ":shortest=1",
                                                  "-c:v", encoder, "-profile:v", profile, "-pix_fmt",
                                                  "yuva444p10le", (folder / "overlay.mov").string()})
                .has_value();
        });
    };
    const auto ks = [&] { return overlay("prores_ks", "4444"); };
    const auto aw = [&] { return overlay("prores_aw", "4"); };
    // The machine may be shared: the runs take turns, so that a load that rises or falls during
    // them weighs on all alike.
    const double before = loadAverage();
    const double turns[6] = {ours(), ks(), aw(), aw(), ks(), ours()};
    const double after = loadAverage();
    const auto rate = [&](double first, double second) {
        return first > 0 && second > 0 ? 2 * frames / (first + second) : 0.0;
    };
    const double oursRate = rate(turns[0], turns[5]), ksRate = rate(turns[1], turns[4]),
                 awRate = rate(turns[2], turns[3]);
    std::printf(
        "FramedVideo::compose of a %d s 1170x2532 recording (%.0f frames, mask, both layers, ProRes 4444 "
        "by %s): %.1f s and %.1f s, %.1f frames/s, peak RSS %.0f MB\n",
        length, frames, FramedVideo::encoderName, turns[0], turns[5], oursRate, oursPeak);
    std::printf("ffmpeg overlay filter with prores_ks, same frames onto the same frame picture (no mask): "
                "%.1f s and %.1f s, %.1f frames/s%s\n",
                turns[1], turns[4], ksRate, ksRate > 0 ? "" : " (ffmpeg failed)");
    std::printf("ffmpeg overlay filter with prores_aw, the same: %.1f s and %.1f s, %.1f frames/s%s\n",
                turns[2], turns[3], awRate, awRate > 0 ? "" : " (ffmpeg failed)");
    std::printf("ffmpeg's largest peak RSS: %.0f MB\n", childrenPeakMemoryMB());
    std::printf("load average while framing: %.1f before, %.1f after (%u cores)\n", before, after,
                std::thread::hardware_concurrency());
    const double slowest = std::max(turns[0], turns[5]);
    std::printf("framing time: %.2fx the recording's length (goal: less than 1.00x): %s\n", slowest / length,
                slowest > 0 && slowest < length ? "met" : "not met");
    if (ksRate > 0)
        std::printf(
            "framing speed: %.2fx the frames per second of ffmpeg's overlay with prores_ks (goal: at least "
            "1.50x): %s\n",
            oursRate / ksRate, oursRate >= 1.5 * ksRate ? "met" : "not met");
    if (awRate > 0)
        std::printf(
            "framing speed: %.2fx the frames per second of ffmpeg's overlay with prores_aw (goal: at least "
            "1.00x): %s\n",
            oursRate / awRate, oursRate >= awRate ? "met" : "not met");

    // A long recording: memory stays bounded whatever the length, beside a short one of the
    // same screen.
    const DeviceScreen pad = benchScreen("tablet.devicechrome", "iPad Air 11-inch (M2).pdf", 1640, 2360, 2);
    struct Long {
        int length;
        double seconds = 0, peak = 0;
        long swapped = 0;
    };
    Long padRuns[2] = {{6}, {60}};
    const double padLoad = loadAverage();
    for (auto& run : padRuns) {
        const auto recording = folder / "ipad.mov";
        if (!makeRecording(recording, {pad.width, pad.height}, run.length)) {
            std::printf("framing an iPad recording: ffmpeg couldn't make the source movie\n");
            return false;
        }
        const auto swapsBefore = swappedPages();
        resetPeakMemory();
        run.seconds = seconds([&] {
            FramedVideo::compose(recording, pad, framed);
            return true;
        });
        run.peak = peakMemoryMB();
        const auto swapsAfter = swappedPages();
        run.swapped = (swapsAfter.first - swapsBefore.first) + (swapsAfter.second - swapsBefore.second);
        std::filesystem::remove(recording);
        std::printf(
            "FramedVideo::compose of a %d s 1640x2360 iPad recording: %.1f s, %.1f frames/s, peak RSS "
            "%.0f MB, pages swapped meanwhile %ld\n",
            run.length, run.seconds, 30 * run.length / run.seconds, run.peak, run.swapped);
    }
    std::printf("load average while framing the iPad recordings: %.1f before, %.1f after\n", padLoad,
                loadAverage());
    const bool bounded = padRuns[1].peak <= padRuns[0].peak * 1.1 + 50;
    std::printf(
        "memory while framing: peak RSS %.0f MB for %d s, %.0f MB for %d s (goal: no more than 1.1x + 50 "
        "MB, nothing swapped): %s\n",
        padRuns[0].peak, padRuns[0].length, padRuns[1].peak, padRuns[1].length,
        bounded && padRuns[1].swapped == 0 ? "met" : "not met");
    return true;
}

// The framed screenshots' PNG files as the user saves them: the stand-in iPhone 16 Pro's and iPad
// Air's home screens with three apps, captured with the clean status bar and framed as the panel
// does, encoded by ours and by libpng at its defaults (Qt's PNG writer at its default quality:
// zlib level 6, adaptive filters); sizes, median encoding times and the size ratios.
bool framedScreenshotFiles(const std::filesystem::path& folder) {
    const std::pair<const char*, const char*> devices[] = {{"iPhone 16 Pro", "iPhone 16 Pro"},
                                                           {"iPad Air", "iPad Air 11-inch (M2)"}};
    const xcrun::AppBundleSpec apps[] = {
        {"com.corvantel.demo.harbornotes", "HarborNotes", "Harbor Notes", "2.0", "118", {}, 0x1E88E5, true},
        {"com.corvantel.demo.tidetables", "TideTables", "Tide Tables", "1.4", "52", {}, 0x00897B, true},
        {"com.corvantel.demo.lighthouse", "Lighthouse", "Lighthouse", "3.1", "7", {}, 0xF4511E, true},
    };
    constexpr int runs = 20;
    bool allMet = true;
    for (const auto& [name, deviceType] : devices) {
        const auto udid = testsupport::standin::bootedSimulator(name, deviceType);
        for (const auto& app : apps)
            testsupport::standin::installApp(udid, app);
        const bool clean = DeviceHubShortcuts::applyCleanStatusBar(udid, false);
        const auto captured = Screenshots::capture(udid, folder);
        if (clean)
            DeviceTools::clearStatusBar(udid);
        const auto picture = captured && captured->screen
                                 ? DeviceFrame::framedImage(captured->bitmap, *captured->screen)
                                 : std::nullopt;
        if (!picture) {
            std::printf("framed screenshot of the %s: no capture or no frame\n", name);
            return false;
        }
        std::optional<QByteArray> png;
        const double ours = medianMilliseconds(runs, [&] { png = PNGEncoder::encode(*picture); });
        QByteArray reference;
        const double libpng = medianMilliseconds(runs, [&] {
            reference.clear();
            QBuffer buffer(&reference);
            buffer.open(QIODevice::WriteOnly);
            picture->save(&buffer, "PNG");
        });
        if (!png || reference.isEmpty()) {
            std::printf("framed screenshot of the %s: an encoder failed\n", name);
            return false;
        }
        const double ratio = static_cast<double>(png->size()) / static_cast<double>(reference.size());
        allMet = allMet && ratio <= 1.10;
        std::printf("framed %s screenshot PNG (%dx%d): ours %.0f KB in %.1f ms, libpng's default %.0f KB in "
                    "%.1f ms (ours %.1fx as fast)\n",
                    name, picture->width(), picture->height(), png->size() / 1000.0, ours,
                    reference.size() / 1000.0, libpng, libpng / ours);
        std::printf("framed %s screenshot PNG size: %.2fx libpng's default (goal: at most 1.10x): %s\n", name,
                    ratio, ratio <= 1.10 ? "met" : "not met");
        // As the agent's screenshot tool sends it by default: the longer side 1200 pixels.
        const double scale = 1200.0 / std::max(picture->width(), picture->height());
        const QImage scaled = picture->scaled(static_cast<int>(std::lround(picture->width() * scale)),
                                              static_cast<int>(std::lround(picture->height() * scale)),
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto scaledPNG = PNGEncoder::encode(scaled);
        QByteArray scaledReference;
        QBuffer scaledBuffer(&scaledReference);
        scaledBuffer.open(QIODevice::WriteOnly);
        scaled.save(&scaledBuffer, "PNG");
        const double scaledRatio = scaledPNG && !scaledReference.isEmpty()
                                       ? static_cast<double>(scaledPNG->size()) / scaledReference.size()
                                       : 0;
        allMet = allMet && scaledRatio > 0 && scaledRatio <= 1.10;
        std::printf("framed %s screenshot scaled to %dx%d, PNG size: %.2fx libpng's default (goal: at most "
                    "1.10x): %s\n",
                    name, scaled.width(), scaled.height(), scaledRatio,
                    scaledRatio > 0 && scaledRatio <= 1.10 ? "met" : "not met");
    }
    std::printf("framed screenshot PNG sizes: %s\n", allMet ? "every goal met" : "a goal not met");
    return true;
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

    const DeviceScreen screen = benchScreen("phone16.devicechrome", "iPhone 16.pdf", 1170, 2532, 3);
    QImage bitmap(1170, 2532, QImage::Format_ARGB32);
    bitmap.fill(QColor(90, 140, 220));
    const double framing = medianMilliseconds(runs, [&] { DeviceFrame::framedPNG(bitmap, screen); });
    std::printf(
        "DeviceFrame::framedPNG of 1170x2532 (kept frame art, compositing, PNG encode): median %.1f ms\n",
        framing);

    // Capture plus framing in turns with the bare tool, so that a load that rises or falls
    // meanwhile weighs on both alike.
    std::vector<double> toolTurns, bothTurns;
    for (int i = 0; i < runs; ++i) {
        toolTurns.push_back(medianMilliseconds(1, [&] {
            runProcess(xcrun, {"simctl", "io", udid, "screenshot", "--display=internal", file.string()});
        }));
        bothTurns.push_back(medianMilliseconds(1, [&] {
            if (auto captured = Screenshots::capture(udid, folder)) {
                auto framedScreen = screen;
                if (captured->screen)
                    framedScreen = *captured->screen;
                DeviceFrame::framedPNG(captured->bitmap, framedScreen);
            }
        }));
    }
    const auto median = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return (times[times.size() / 2] + times[(times.size() - 1) / 2]) / 2;
    };
    std::printf("capture plus framing: median %.1f ms, %.2fx the bare tool's %.1f ms in turns with it\n",
                median(bothTurns), median(bothTurns) / median(toolTurns), median(toolTurns));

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

    if (!framedScreenshotFiles(folder))
        return 1;

    if (!frameRecordings(folder))
        return 1;
    return 0;
}
