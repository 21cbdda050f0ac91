// Figures for screenshots: the stand-in's own `simctl io ... screenshot` alone, the capture
// (device type lookup, the tool, decoding), framing a 1170×2532 screen, and capture plus framing.
// Then the panel's whole screenshot as ⌃⌥S takes it beside the bare tool with the same fixed waits
// (clean status bar, 0.4 s pause, clear), their ratio, and where the time goes, step by step.
// Medians of 20 runs each. Frame rates count the frames each side wrote. Then the framed iPhone 16
// Pro and iPad Air screenshots' PNG sizes and encoding times beside libpng's defaults, with the
// size ratios. Then framing a 10 s 1170×2532 recording (30 frames a second) into a ProRes 4444
// movie, in frames per second with the peak memory above the size before and the resting memory
// after, beside `ffmpeg` runs whose overlay filter composites the same frames onto the same frame
// picture with prores_ks and with prores_aw (each with its peak memory), in turns (ours, ks, aw,
// aw, ks, ours), with the ratios, their goals and the machine's load; then a 6 s iPad recording
// planned for 8 and for 12 cores beside prores_ks on it, and a 6 s and a 60 s one, for memory.
// Last, a 10 s iPad recording saved framed as the application saves it, with its thumbnail: the
// memory 15 s after the save, once the thumbnail has gone, against the size before the stop.
// The screenshot figures end with ⌃⌥S in the running application under the X server of $DISPLAY,
// from the key to the file, beside the bare tool, with where its time goes (AppScreenshotBench.h).
//   capture-bench [screenshots|app|recordings|saved]
//                                        (screenshots: only the screenshot figures; app: only ⌃⌥S
//                                         in the running application; recordings: only the framed
//                                         recordings' figures; saved: only the saved recording's)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/capture/DeviceFrame.h"
#include "app/capture/FramedVideo.h"
#include "app/capture/MovieReader.h"
#include "app/capture/PNGEncoder.h"
#include "app/capture/ScreenRecorder.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/Screenshots.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "benchmarks/AppScreenshotBench.h"
#include "platform/system/Defaults.h"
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

// This process's resident memory now, in MB.
double residentMemoryMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// A program run to its end with its output thrown away: whether it succeeded, its time and its
// peak resident memory in MB.
struct Measured {
    bool ok = false;
    double seconds = 0, peakMB = 0;
};

Measured runMeasured(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return {};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
            std::chrono::duration<double>(Clock::now() - start).count(),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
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

// One framing of `movie` into `framed`: its time, and this process's memory before it, at its
// peak and at rest after it, in MB.
struct Framing {
    double seconds = -1, before = 0, peak = 0, after = 0;
    int workers = 0;
    std::size_t held = 0;
};

Framing frame(const std::filesystem::path& movie, const DeviceScreen& screen,
              const std::filesystem::path& framed, unsigned cores = 0) {
    Framing run;
    run.before = residentMemoryMB();
    resetPeakMemory();
    const auto start = Clock::now();
    try {
        const auto usage = FramedVideo::compose(movie, screen, framed, cores);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.workers = usage.workers;
        run.held = usage.mostHeld;
    } catch (const std::exception& error) {
        std::printf("framing failed: %s\n", error.what());
    }
    run.peak = peakMemoryMB();
    run.after = residentMemoryMB();
    return run;
}

// ffmpeg's overlay filter compositing `movie` onto the frame picture `under` at (x, y), coded by
// `encoder` with `profile`.
Measured overlay(const std::filesystem::path& folder, const std::filesystem::path& under,
                 const std::filesystem::path& movie, int x, int y, const std::string& encoder,
                 const std::string& profile) {
    return runMeasured({"/usr/bin/ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-framerate",
                        "30",
                        "-loop",
                        "1",
                        "-i",
                        under.string(),
                        "-i",
                        movie.string(),
                        "-filter_complex",
                        "[0:v][1:v]overlay=" + std::to_string(x) + ":" + std::to_string(y) + ":shortest=1",
                        "-c:v",
                        encoder,
                        "-profile:v",
                        profile,
                        "-pix_fmt",
                        "yuva444p10le",
                        (folder / "overlay.mov").string()});
}

// How many pictures `movie` holds (its video packets, as ffprobe counts them); -1 when it cannot be
// read. Rates are worked out from what each side wrote, not from what it was asked for.
long framesIn(const std::filesystem::path& movie) {
    const auto output = runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", movie.string()});
    try {
        return output ? std::stol(*output) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// The lower frame layer of `screen` at the recording's size as a PNG for ffmpeg, and where the
// recording goes on it.
std::optional<std::pair<std::filesystem::path, QPoint>> framePicture(const std::filesystem::path& folder,
                                                                     const DeviceScreen& screen) {
    const auto layers = DeviceFrame::videoLayers(screen, {screen.width, screen.height});
    if (!layers)
        return std::nullopt;
    const auto under = folder / "under.png";
    layers->under.save(QString::fromStdString(under.string()));
    return std::pair(under,
                     QPoint(static_cast<int>(std::lround(layers->art.screenRect.left() * layers->art.scale)),
                            static_cast<int>(std::lround(layers->art.screenRect.top() * layers->art.scale))));
}

void printMemory(const char* what, const Framing& run) {
    std::printf(
        "  %s: peak %.0f MB above the %.0f MB before (process peak %.0f MB), at rest after it %+.0f MB; "
        "%d workers, at most %.0f MB held in pictures (budget %.0f MB)\n",
        what, run.peak - run.before, run.before, run.peak, run.after - run.before, run.workers,
        run.held / 1048576.0, FramedVideo::pictureBudget / 1048576.0);
}

// Framing a 10 s iPhone recording, in turns with ffmpeg's overlay filter compositing the same
// pictures onto the same frame picture with each ProRes encoder (ours, prores_ks, prores_aw,
// prores_aw, prores_ks, ours), with memory beside speed; then a 6 s iPad recording planned for 8
// and for 12 cores beside prores_ks on the same movie, and a 60 s one, for memory.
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
    const auto picture = framePicture(folder, phone);
    if (!picture) {
        std::printf("framing a recording: no frame art for the iPhone 16\n");
        return false;
    }
    const auto& [under, at] = *picture;
    std::vector<Framing> oursRuns;
    // The pictures each side wrote, counted in its output after its run.
    long oursFrames = -1, ksFrames = -1, awFrames = -1;
    const auto ours = [&] {
        oursRuns.push_back(frame(movie, phone, framed));
        oursFrames = framesIn(framed);
        return oursRuns.back().seconds;
    };
    double ksPeak = 0, awPeak = 0;
    const auto ks = [&] {
        const auto run = overlay(folder, under, movie, at.x(), at.y(), "prores_ks", "4444");
        ksPeak = std::max(ksPeak, run.peakMB);
        ksFrames = framesIn(folder / "overlay.mov");
        return run.ok ? run.seconds : -1.0;
    };
    const auto aw = [&] {
        const auto run = overlay(folder, under, movie, at.x(), at.y(), "prores_aw", "4");
        awPeak = std::max(awPeak, run.peakMB);
        awFrames = framesIn(folder / "overlay.mov");
        return run.ok ? run.seconds : -1.0;
    };
    // The machine may be shared: the runs take turns, so that a load that rises or falls during
    // them weighs on all alike.
    const double before = loadAverage();
    const double turns[6] = {ours(), ks(), aw(), aw(), ks(), ours()};
    const double after = loadAverage();
    const auto rate = [&](double first, double second, long written) {
        return first > 0 && second > 0 && written > 0 ? 2 * static_cast<double>(written) / (first + second)
                                                      : 0.0;
    };
    const double oursRate = rate(turns[0], turns[5], oursFrames), ksRate = rate(turns[1], turns[4], ksFrames),
                 awRate = rate(turns[2], turns[3], awFrames);
    std::printf("frames written: ours %ld, prores_ks %ld, prores_aw %ld of the recording's %.0f: %s\n",
                oursFrames, ksFrames, awFrames, frames,
                oursFrames == frames && ksFrames == frames && awFrames == frames ? "the same on every side"
                                                                                 : "NOT the same");
    std::printf(
        "FramedVideo::compose of a %d s 1170x2532 recording (%ld frames, mask, both layers, ProRes 4444 "
        "by %s): %.1f s and %.1f s, %.1f frames/s\n",
        length, oursFrames, FramedVideo::encoderName, turns[0], turns[5], oursRate);
    printMemory("memory, first run", oursRuns.front());
    printMemory("memory, second run", oursRuns.back());
    std::printf("ffmpeg overlay filter with prores_ks, same frames onto the same frame picture (no mask): "
                "%.1f s and %.1f s, %.1f frames/s, peak RSS %.0f MB%s\n",
                turns[1], turns[4], ksRate, ksPeak, ksRate > 0 ? "" : " (ffmpeg failed)");
    std::printf(
        "ffmpeg overlay filter with prores_aw, the same: %.1f s and %.1f s, %.1f frames/s, peak RSS %.0f "
        "MB%s\n",
        turns[2], turns[3], awRate, awPeak, awRate > 0 ? "" : " (ffmpeg failed)");
    std::printf("load average while framing: %.1f before, %.1f after (%u cores)\n", before, after,
                std::thread::hardware_concurrency());
    const double slowest = std::max(turns[0], turns[5]);
    std::printf("framing time: %.2fx the recording's length (goal: less than 1.00x): %s\n", slowest / length,
                slowest > 0 && slowest < length ? "met" : "not met");
    if (ksRate > 0)
        std::printf(
            "framing speed: %.2fx the frames per second of ffmpeg's overlay with prores_ks (goal: at least "
            "3.00x): %s\n",
            oursRate / ksRate, oursRate >= 3 * ksRate ? "met" : "not met");
    if (awRate > 0)
        std::printf(
            "framing speed: %.2fx the frames per second of ffmpeg's overlay with prores_aw (goal: at least "
            "1.00x): %s\n",
            oursRate / awRate, oursRate >= awRate ? "met" : "not met");
    const double resting = oursRuns.back().after - oursRuns.front().before;
    std::printf("memory at rest after framing: %+.0f MB over two framings (goal: at most 50 MB more): %s\n",
                resting, resting <= 50 ? "met" : "not met");

    // A tablet: planned for 8 and for 12 cores (the budget, not the cores, sets what is held),
    // beside prores_ks on the same movie; then a long recording, whose memory stays as bounded.
    const DeviceScreen pad = benchScreen("tablet.devicechrome", "iPad Air 11-inch (M2).pdf", 1640, 2360, 2);
    const auto padPicture = framePicture(folder, pad);
    if (!padPicture) {
        std::printf("framing an iPad recording: no frame art for the iPad Air\n");
        return false;
    }
    constexpr double goalMB = 800;
    const auto recording = folder / "ipad.mov";
    if (!makeRecording(recording, {pad.width, pad.height}, 6)) {
        std::printf("framing an iPad recording: ffmpeg couldn't make the source movie\n");
        return false;
    }
    const double padLoad = loadAverage();
    bool padMet = true;
    for (const unsigned cores : {8u, 12u}) {
        const auto run = frame(recording, pad, framed, cores);
        const long written = framesIn(framed);
        std::printf("FramedVideo::compose of a 6 s 1640x2360 iPad recording planned for %u cores: %.1f s, "
                    "%ld frames, "
                    "%.1f frames/s\n",
                    cores, run.seconds, written, written / run.seconds);
        printMemory("memory", run);
        padMet = padMet && run.seconds > 0 && run.peak - run.before <= goalMB && run.after - run.before <= 50;
    }
    const auto padKs = overlay(folder, padPicture->first, recording, padPicture->second.x(),
                               padPicture->second.y(), "prores_ks", "4444");
    const long padKsFrames = framesIn(folder / "overlay.mov");
    std::printf("ffmpeg overlay filter with prores_ks on the same iPad movie: %.1f s, %ld frames, %.1f "
                "frames/s, peak "
                "RSS %.0f MB%s\n",
                padKs.seconds, padKsFrames, padKsFrames / padKs.seconds, padKs.peakMB,
                padKs.ok ? "" : " (ffmpeg failed)");
    std::printf("iPad framing memory (goal: peak at most %.0f MB above the size before, at rest within 50 MB "
                "of it, on 8 and 12 cores): %s\n",
                goalMB, padMet ? "met" : "not met");

    struct Long {
        int length;
        Framing run;
        long swapped = 0;
    };
    Long padRuns[2] = {{6}, {60}};
    for (auto& item : padRuns) {
        if (item.length != 6 && !makeRecording(recording, {pad.width, pad.height}, item.length)) {
            std::printf("framing an iPad recording: ffmpeg couldn't make the source movie\n");
            return false;
        }
        const auto swapsBefore = swappedPages();
        item.run = frame(recording, pad, framed);
        const auto swapsAfter = swappedPages();
        item.swapped = (swapsAfter.first - swapsBefore.first) + (swapsAfter.second - swapsBefore.second);
        std::printf(
            "FramedVideo::compose of a %d s 1640x2360 iPad recording: %.1f s, %.1f frames/s, peak %.0f MB "
            "above the size before, pages swapped meanwhile %ld\n",
            item.length, item.run.seconds, 30 * item.length / item.run.seconds,
            item.run.peak - item.run.before, item.swapped);
    }
    std::filesystem::remove(recording);
    std::printf("load average while framing the iPad recordings: %.1f before, %.1f after\n", padLoad,
                loadAverage());
    const double shortPeak = padRuns[0].run.peak - padRuns[0].run.before;
    const double longPeak = padRuns[1].run.peak - padRuns[1].run.before;
    const bool bounded = longPeak <= shortPeak * 1.1 + 50;
    std::printf(
        "memory while framing: peak %.0f MB above the size before for %d s, %.0f MB for %d s (goal: no "
        "more than 1.1x + 50 MB, nothing swapped): %s\n",
        shortPeak, padRuns[0].length, longPeak, padRuns[1].length,
        bounded && padRuns[1].swapped == 0 ? "met" : "not met");
    return true;
}

// Whether `movie` is a framed recording of the simulator `udid`: it has pictures, at the size of
// the device's frame rather than of its bare screen. Says what it found.
bool isFramedRecording(const std::filesystem::path& movie, const std::string& udid) {
    const auto screen = Screenshots::probeScreen(udid);
    const auto layers =
        screen ? DeviceFrame::videoLayers(*screen, {screen->width, screen->height}) : std::nullopt;
    if (!layers) {
        std::printf("saved iPad recording: no frame art to check it against\n");
        return false;
    }
    const QSize frameSize = layers->under.size();
    try {
        MovieReader reader(movie);
        int pictures = 0;
        while (reader.nextDecoded())
            ++pictures;
        const QSize size = reader.displayedSize();
        std::printf("saved iPad recording: %d pictures of %dx%d (the device frame is %dx%d, the bare screen "
                    "%dx%d)\n",
                    pictures, size.width(), size.height(), frameSize.width(), frameSize.height(),
                    screen->width, screen->height);
        return pictures > 0 && size == frameSize;
    } catch (const MovieReader::Error& error) {
        std::printf("saved iPad recording: unreadable: %s\n", error.what());
        return false;
    }
}

// A 10 s iPad recording saved as the application saves it: stopped, framed, moved into the
// screenshot folder and shown by the thumbnail, which plays it and leaves after 10 s. This
// process's resident memory 15 s after the save, once the thumbnail has gone, against its size
// before the stop. A recording that was not saved framed measured nothing: it fails.
bool savedRecordingMemory() {
    using namespace std::chrono_literals;
    ThumbnailPanel panel;
    ScreenshotThumbnail::setSurface(&panel);
    struct Restore {
        ~Restore() { ScreenshotThumbnail::setSurface(nullptr); }
    } restore;
    const auto udid = testsupport::standin::bootedSimulator("iPad Air", "iPad Air 11-inch (M2)");
    auto& recorder = ScreenRecorder::shared();
    recorder.start(udid, "iPad Air", std::nullopt);
    if (!testsupport::spinUntil([&] { return !recorder.isStarting.get(); }, 120s) ||
        !recorder.session.get()) {
        std::printf("saving an iPad recording: the recording did not start\n");
        return false;
    }
    testsupport::spinFor(10s);
    const double before = residentMemoryMB();
    resetPeakMemory();
    const double load = loadAverage();
    const auto start = Clock::now();
    auto saving = recorder.stop();
    if (!saving.isValid() || !testsupport::spinUntil([&] { return saving.isDone(); }, 600s) ||
        !saving.result()) {
        std::printf("saving an iPad recording: the recording was not saved\n");
        return false;
    }
    const auto saved = Clock::now();
    const double peak = peakMemoryMB();
    const bool shown = testsupport::spinUntil([&] { return panel.isVisible(); }, 60s);
    const bool gone =
        shown && testsupport::spinUntil(
                     [&] { return panel.window() != nullptr && !panel.window()->isVisible(); }, 60s);
    const auto rest = saved + 15s;
    if (gone && Clock::now() < rest)
        testsupport::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(rest - Clock::now()));
    const double after = residentMemoryMB();
    const double seconds = std::chrono::duration<double>(Clock::now() - saved).count();
    // Read only now: decoding the movie would weigh on the memory measured.
    const bool framed = isFramedRecording(*saving.result(), udid);
    std::printf(
        "saving a 10 s 1640x2360 iPad recording framed, as the application does (stop, frame, move, "
        "thumbnail): saved in %.1f s, peak %.0f MB above the %.0f MB before the stop; load average %.1f "
        "before, %.1f after\n",
        std::chrono::duration<double>(saved - start).count(), peak - before, before, load, loadAverage());
    std::printf("memory %.0f s after the save, the thumbnail gone: %.0f MB, %+.0f MB against before the stop "
                "(goal: at most 50 MB more): %s\n",
                seconds, after, after - before, gone && framed && after - before <= 50 ? "met" : "not met");
    if (!gone)
        std::printf("saving an iPad recording: the thumbnail %s\n",
                    shown ? "did not leave" : "was not shown");
    if (!framed)
        std::printf("saving an iPad recording: the saved movie is not the framed recording\n");
    std::filesystem::remove(*saving.result());
    return gone && framed;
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

// The panel's screenshot path step by step, each step as the application takes it, one after
// another: medians of `runs` runs, with their sum, so that what the whole path spends beyond its
// steps, and what it saves by overlapping them, shows.
void screenshotSteps(const std::string& udid, const std::filesystem::path& folder, int runs) {
    const std::vector<std::string> steps{
        "status-bar check (simctl status_bar list)",
        "clean status bar (simctl status_bar override)",
        "pause",
        "device type (simctl list devices)",
        "its displays (device type bundle, plists)",
        "screenshot tool (simctl io screenshot)",
        "decode the tool's PNG",
        "screen-off test",
        "framing",
        "PNG encoding",
        "file",
        "clear the status bar (simctl status_bar clear)",
    };
    std::vector<std::vector<double>> times(steps.size());
    const std::string xcrun = platform::toolPath(platform::Tool::xcrun);
    for (int run = 0; run < runs; ++run) {
        auto lap = Clock::now();
        std::size_t step = 0;
        const auto done = [&] {
            const auto now = Clock::now();
            times[step++].push_back(std::chrono::duration<double, std::milli>(now - lap).count());
            lap = now;
        };
        DeviceTools::hasStatusBarOverrides(udid);
        done();
        const bool applied = DeviceHubShortcuts::applyCleanStatusBar(udid, false);
        done();
        if (applied)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        done();
        const auto identifier = DeviceScreen::deviceTypeIdentifier(udid);
        done();
        const auto bundle =
            identifier ? DeviceScreen::deviceTypeBundle(identifier, std::nullopt) : std::nullopt;
        const auto screens = bundle ? DeviceScreen::screens(*bundle) : std::vector<DeviceScreen>();
        done();
        const auto file = folder / ".capture-steps.png";
        runProcess(xcrun, {"simctl", "io", udid, "screenshot",
                           "--display=" + (screens.empty() ? std::string("primary") : screens.front().name),
                           file.string()});
        done();
        const QImage bitmap(QString::fromStdString(file.string()));
        std::filesystem::remove(file);
        done();
        Screenshots::isBlank(bitmap);
        done();
        const auto framed =
            screens.empty() ? std::nullopt : DeviceFrame::framedImage(bitmap, screens.front());
        done();
        const auto png = DeviceFrame::encodePNG(framed ? *framed : bitmap);
        done();
        std::ofstream(folder / "steps.png", std::ios::binary)
            .write(png ? png->constData() : "", png ? png->size() : 0);
        std::filesystem::remove(folder / "steps.png");
        done();
        if (applied)
            DeviceTools::clearStatusBar(udid);
        done();
    }
    double sum = 0;
    std::printf("the panel's screenshot path, step by step (medians of %d runs):\n", runs);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        const double median = (times[i][times[i].size() / 2] + times[i][(times[i].size() - 1) / 2]) / 2;
        sum += median;
        std::printf("  %-48s %7.1f ms\n", steps[i].c_str(), median);
    }
    std::printf("  %-48s %7.1f ms\n", "the steps one after another", sum);
}

// The screenshot figures: the tool, the capture, framing, and the panel's whole path (as ⌃⌥S
// runs it in the application) beside the bare tool with the same fixed waits, with its steps.
bool screenshotFigures(const std::filesystem::path& folder) {
    const auto udid = testsupport::standin::bootedSimulator("iPhone 16", "iPhone 16");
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
    const double both = median(bothTurns), bare = median(toolTurns);
    std::printf(
        "capture plus framing: median %.1f ms, %.2fx the bare tool's %.1f ms in turns with it (goal: at "
        "most 1.30x): %s\n",
        both, both / bare, bare, both <= 1.3 * bare ? "meets the goal" : "misses the goal");

    // The panel's whole screenshot as the user waits for it, from the request (⌃⌥S, the camera
    // button) to the thumbnail: the status-bar check, the clean status bar, the 0.4 s pause, the
    // capture, framing, PNG encoding, the file, the clear, the clipboard and the thumbnail. Beside
    // it, in turns, the bare tool with the same fixed steps: override, pause, clear.
    const auto shots = folder / "shots";
    platform::Defaults::shared().set("screenshot.folder", shots.string());
    ThumbnailPanel thumbnail;
    ScreenshotThumbnail::setSurface(&thumbnail);
    struct Restore {
        ~Restore() { ScreenshotThumbnail::setSurface(nullptr); }
    } restore;
    const auto panelScreenshot = [&] {
        const auto start = Clock::now();
        DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, false);
        auto task = DeviceHubShortcuts::screenshotTask();
        const bool finished = testsupport::spinUntil([&] { return task.isDone(); }, std::chrono::seconds(60));
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::error_code error;
        const bool saved = finished && std::filesystem::directory_iterator(shots, error) !=
                                           std::filesystem::directory_iterator();
        std::filesystem::remove_all(shots, error);
        return saved ? elapsed : -1.0;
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
    std::printf(
        "panel screenshot as ⌃⌥S takes it (check, clean status bar, 0.4 s, capture, frame, PNG, file, "
        "clear, clipboard, thumbnail): "
        "median %.1f ms\n",
        oursMedian);
    std::printf(
        "bare simctl io screenshot with the same fixed waits (override, 0.4 s, clear): median %.1f ms\n",
        bareMedian);
    std::printf("capture-and-frame: %.2fx the bare capture plus fixed waits (goal: at most 1.30x): %s\n",
                oursMedian / bareMedian,
                oursMedian <= 1.3 * bareMedian ? "meets the goal" : "misses the goal");
    // The same with the frame option off: the tool's own PNG is saved as it is.
    platform::Defaults::shared().set("screenshot.frame", false);
    std::vector<double> unframedTimes, unframedBare;
    for (int i = 0; i < runs; ++i) {
        unframedBare.push_back(bareScreenshot());
        unframedTimes.push_back(panelScreenshot());
    }
    platform::Defaults::shared().set("screenshot.frame", true);
    std::printf(
        "panel screenshot with the frame option off: median %.1f ms, %.2fx the bare capture plus fixed "
        "waits (%.1f ms)\n",
        median(unframedTimes), median(unframedTimes) / median(unframedBare), median(unframedBare));
    std::printf("load average: %.1f (%u cores)\n", loadAverage(), std::thread::hardware_concurrency());
    screenshotSteps(udid, folder, runs);

    // The same through the running application, from the key to the file.
    return appScreenshotFigures(folder, 24);
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("TDW_TOOL_DIR") == nullptr)
        setenv("TDW_TOOL_DIR", platform::executableDirectory().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    const auto folder = platform::userTemporaryDirectory();
    if (argc > 1 && std::string(argv[1]) == "recordings")
        return frameRecordings(folder) && savedRecordingMemory() ? 0 : 1;
    if (argc > 1 && std::string(argv[1]) == "saved")
        return savedRecordingMemory() ? 0 : 1;
    if (argc > 1 && std::string(argv[1]) == "screenshots")
        return screenshotFigures(folder) ? 0 : 1;
    if (argc > 1 && std::string(argv[1]) == "app")
        return appScreenshotFigures(folder, 24) ? 0 : 1;
    if (!screenshotFigures(folder))
        return 1;

    if (!framedScreenshotFiles(folder))
        return 1;

    if (!frameRecordings(folder) || !savedRecordingMemory())
        return 1;
    return 0;
}
