/*
 * Takes one screenshot per request, from the settings read at the request to the toast or
 * thumbnail that reports the outcome. Requests form a chain: each new task is handed the one
 * before it and waits for that to end. The task sets a clean status bar where it may, then runs
 * the blocking capture in the background, which hands back a callback moment at which the status
 * bar can be cleared again. Clipboard, toasts and thumbnail are handled by the task itself after
 * the background work has returned.
 */
#include "app/flows/DeviceHubScreenshots.h"

#include <fcntl.h>
#include <future>
#include <system_error>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "app/capture/DeviceFrame.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/Screenshots.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/Toast.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/system/Home.h"
#include "platform/system/NoDestructor.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

namespace DeviceHubShortcuts {

namespace {

using namespace std::chrono_literals;

// Looked for among a connected device's capabilities; a device that doesn't list it is captured
// with its status bar as it is.
const char* const statusBarCapability = "com.apple.coredevice.feature.simulateStatusBar";

// The tail of the chain of requests. It is replaced without a lock, so it relies on the main
// thread being the only user.
tasks::Task<>& lastTask() {
    static platform::NoDestructor<tasks::Task<>> task;
    return *task;
}

// A taken name is kept apart from other failures because the caller tries again with a new name
// for the first and gives up on the second.
enum class WriteResult { written, exists, failed };

// Writes `data` to a new file; never replaces one that exists.
WriteResult writeNew(const std::filesystem::path& file, const QByteArray& data) {
    // O_EXCL makes the existence test and the creation one step, so two writers can't both get the
    // same name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? WriteResult::exists : WriteResult::failed;
    const char* bytes = data.constData();
    qsizetype left = data.size();
    // One write may take only part of the data: of 100 bytes it may accept 60, and the next round
    // continues with the remaining 40.
    while (left > 0) {
        const auto written = ::write(fd, bytes, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, since repeating a write that makes no progress could loop
        // forever. The partial file is removed so that no truncated picture stays behind.
        if (written <= 0) {
            ::close(fd);
            std::filesystem::remove(file);
            return WriteResult::failed;
        }
        bytes += written;
        left -= written;
    }
    // An error that the system reports only on closing also counts as a failed write.
    return ::close(fd) == 0 ? WriteResult::written : WriteResult::failed;
}

// Takes the udid by value, because the coroutine can outlive the caller's string.
tasks::Task<std::vector<DeviceScreen>> lookUpScreens(std::string udid) {
    co_return co_await tasks::background([udid] { return Screenshots::screensOf(udid); });
}

// Runs one request from waiting to reporting. The parameters are values because the coroutine goes
// on after takeScreenshot has returned. An exception from the previous request is swallowed, so
// one failure doesn't stop those queued behind it.
tasks::Task<> runScreenshot(tasks::Task<> previous, ScreenshotRequest request) {
    if (previous.isValid() && !previous.isDone()) {
        try {
            co_await previous;
        } catch (...) {
        }
    }
    const bool physical = request.physicalDevice.has_value();
    // A simulator's displays are looked up while its status bar is checked, set and given its
    // pause: none of that changes its device type, and the capture needs them first.
    std::optional<tasks::Task<std::vector<DeviceScreen>>> lookup;
    if (!physical)
        lookup = lookUpScreens(request.udid);
    bool apply = false;
    if (physical) {
        // A preset that is already applied is left alone: replacing it would also mean clearing it
        // after the picture. Simulators get the same treatment through their overrides below.
        const bool canClean = request.physicalDevice->capabilities.count(statusBarCapability) != 0;
        apply = request.cleanStatusBar && canClean && !PhysicalDeviceTools::appliedPreset(request.udid);
    } else if (request.cleanStatusBar) {
        const bool overridden = co_await tasks::background(
            [udid = request.udid] { return DeviceTools::hasStatusBarOverrides(udid); });
        apply = !overridden;
    }
    // Stays false when nothing was tried or the attempt failed; then there is neither a pause nor
    // anything to clear.
    bool applied = false;
    if (apply)
        applied = co_await tasks::background([udid = request.udid, physical] {
            return DeviceHubShortcuts::applyCleanStatusBar(udid, physical);
        });
    if (applied)
        co_await tasks::sleep(physical ? 800ms : 400ms);

    // Stays empty for a connected device, whose branch of the capture doesn't use it.
    std::optional<std::vector<DeviceScreen>> screens;
    if (lookup)
        screens = co_await *lookup;

    const auto result = co_await tasks::background([request, applied, physical, screens] {
        const auto restore = [&request, physical] {
            if (physical)
                PhysicalDeviceTools::clearStatusBar(request.udid);
            else
                DeviceTools::clearStatusBar(request.udid);
        };
        // The status bar is cleared once the picture is taken, while it is framed, encoded and
        // written; the screenshot ends only when it is clear, on every path.
        bool restoring = !applied;
        // The flag above starts true when nothing was applied, which turns the callback and the
        // final fallback into no-ops. Otherwise the callback sets it and starts the clearing; if
        // the callback never ran, the flag is still false and the clearing is done directly after
        // the capture.
        std::future<void> restored;
        const auto taken = [&] {
            if (restoring)
                return;
            restoring = true;
            try {
                restored = std::async(std::launch::async, restore);
            } catch (const std::system_error&) {
                restore(); // no thread to spare: cleared before the picture is framed
            }
        };
        auto outcome = captureScreenshot(request, std::chrono::system_clock::now(), screens, taken);
        if (restored.valid())
            restored.wait();
        else if (!restoring)
            restore();
        return outcome;
    });

    if (const auto* error = std::get_if<ScreenshotError>(&result)) {
        switch (*error) {
        case ScreenshotError::capture:
            showToast("Couldn’t take the screenshot",
                      physical ? std::optional<std::string>("Is " + request.name + " unlocked and connected?")
                               : std::nullopt,
                      "camera", true);
            break;
        case ScreenshotError::screenOff:
            showToast("The screen is off", "Wake the device, then take the screenshot again.", "camera",
                      true);
            break;
        case ScreenshotError::save:
            showToast("Couldn’t save the screenshot", "Check the screenshot folder in Screenshot Options.",
                      "camera", true);
            break;
        }
        co_return;
    }
    const auto& outcome = std::get<ScreenshotOutcome>(result);
    // A frame was asked for but not drawn. That is still a success, and only the message changes.
    const bool unframed = request.frame && !outcome.framed;
    if (request.copy) {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // The clipboard takes ownership of this object. It gets the encoded PNG bytes as they are.
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), outcome.png);
        clipboard->setMimeData(data);
        showToast("Screenshot copied", unframed ? request.name + ", without a device frame" : request.name,
                  "doc.on.clipboard", false);
        co_return;
    }
    if (unframed)
        showToast("Saved without a device frame", "Xcode has no frame for " + request.name + ".", "camera",
                  false);
    if (outcome.file) {
        if (request.copyAfterSaving && !outcome.picture.isNull()) {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setImage(outcome.picture);
        }
        ScreenshotThumbnail::shared().show(*outcome.file, outcome.picture);
    }
}

} // namespace

// Failing to draw or encode a frame is no error here: the result falls back to the plain picture
// with framed left false. Errors are kept for a missing or unreadable picture, a dark screen and a
// file that can't be written.
std::variant<ScreenshotOutcome, ScreenshotError>
captureScreenshot(const ScreenshotRequest& request, std::chrono::system_clock::time_point date,
                  const std::optional<std::vector<DeviceScreen>>& screens,
                  const std::function<void()>& taken) {
    // Declared first so that every way out waits for the frames being rendered.
    std::future<void> framesReady;
    std::optional<Screenshots::Capture> capture;
    if (request.physicalDevice) {
        const platform::TemporaryItem file("device-", ".png");
        const bool took = PhysicalDeviceTools::screenshot(request.udid, file.path());
        if (taken)
            taken();
        if (!took)
            return ScreenshotError::capture;
        // Read once: decoded for the picture, and kept as the PNG the device wrote of it.
        const QByteArray bytes = Screenshots::readPictureFile(file.path());
        QImage bitmap;
        if (!bitmap.loadFromData(bytes))
            return ScreenshotError::capture;
        // The first screen listed for the product type is used. With no bundle or no screens this
        // stays empty, and the picture goes out unframed.
        std::optional<DeviceScreen> screen;
        if (const auto bundle =
                DeviceScreen::deviceTypeBundle(std::nullopt, request.physicalDevice->productType))
            if (const auto screens = DeviceScreen::screens(*bundle); !screens.empty())
                screen = screens.front();
        capture = Screenshots::Capture{std::move(bitmap), std::move(screen)};
        // Bytes in another format are not kept, so the picture is encoded as PNG further down.
        if (Screenshots::isPNG(bytes))
            capture->png = bytes;
    } else {
        // The frame art is rendered while the tool takes the picture (a kept frame costs nothing).
        const auto prepareFrames = [&](const std::vector<DeviceScreen>& screens) {
            if (!request.frame)
                return;
            // Only screens with chrome are passed on. The thread gets its own copy of the list, as
            // this one ends with the lambda.
            std::vector<DeviceScreen> framable;
            for (const auto& screen : screens)
                if (screen.chrome)
                    framable.push_back(screen);
            if (framable.empty())
                return;
            try {
                framesReady = std::async(std::launch::async, [framable] {
                    for (const auto& screen : framable)
                        DeviceFrame::prepareStillFrame(screen);
                });
            } catch (const std::system_error&) {
                // No thread to spare: the frame is rendered when it is needed.
            }
        };
        if (screens) {
            prepareFrames(*screens);
            capture = Screenshots::captureScreens(request.udid, platform::userTemporaryDirectory(), *screens);
        } else {
            capture = Screenshots::capture(request.udid, platform::userTemporaryDirectory(), prepareFrames);
        }
        if (taken)
            taken();
        if (!capture)
            return ScreenshotError::capture;
        // A blank picture means a dark screen only with two or more displays; with a screenCount
        // of 1 it is kept and saved like any other.
        if (capture->screenCount >= 2 && capture->blank)
            return ScreenshotError::screenOff;
    }

    ScreenshotOutcome outcome;
    if (request.frame && capture->screen) {
        // Framing starts only after the prepared frames are finished, so the two don't work on
        // them at once.
        if (framesReady.valid())
            framesReady.wait();
        // The outcome is filled in only when both drawing and encoding succeed, so it never holds
        // half a framed result.
        if (auto framed = DeviceFrame::framedImage(capture->bitmap, *capture->screen))
            if (auto png = DeviceFrame::encodePNG(*framed)) {
                outcome.png = std::move(*png);
                outcome.picture = std::move(*framed);
                outcome.framed = true;
            }
    }
    if (!outcome.framed && !capture->png.isEmpty()) {
        // Nothing drawn on it: the PNG the tool wrote is the picture's, without encoding it again.
        outcome.png = capture->png;
        outcome.picture = capture->bitmap;
    } else if (!outcome.framed) {
        auto plain = DeviceFrame::encodePNG(capture->bitmap);
        if (!plain)
            return ScreenshotError::capture;
        outcome.png = std::move(*plain);
        outcome.picture = capture->bitmap;
    }
    if (request.copy)
        return outcome;

    // An error here needs no handling of its own: without the folder, writing the file fails and
    // gives the save error.
    std::error_code ignored;
    std::filesystem::create_directories(request.folder, ignored);
    // Each round asks for a name again with the same date. After 20 taken names in a row the
    // request ends with the save error.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto file = Screenshots::fileURL(request.name, date, request.folder);
        switch (writeNew(file, outcome.png)) {
        case WriteResult::written:
            outcome.file = file;
            return outcome;
        case WriteResult::exists:
            continue; // another writer took the name since it was chosen
        case WriteResult::failed:
            return ScreenshotError::save;
        }
    }
    return ScreenshotError::save;
}

// A selected simulator takes precedence: the physical device is passed on only when no simulator
// is selected.
void takeScreenshot(DeviceHubSelection& selection, bool copy) {
    const auto name = selection.selectedDeviceName();
    const auto udid = selection.selectedUDID();
    if (!name || !udid) {
        showToast("No device in " + DeviceHubTracker::hostDisplayName(), std::nullopt, "camera", true);
        return;
    }
    takeScreenshot(*udid, *name,
                   selection.selectedSimulator() ? std::nullopt : selection.selectedPhysicalDevice(), copy);
}

void takeScreenshot(const std::string& udid, const std::string& name,
                    const std::optional<PhysicalDevice>& physicalDevice, bool copy) {
    ScreenshotRequest request;
    request.udid = udid;
    request.name = name;
    request.physicalDevice = physicalDevice;
    request.copy = copy;
    request.frame = ScreenshotSettings::frame();
    request.cleanStatusBar = ScreenshotSettings::cleanStatusBar();
    request.copyAfterSaving = ScreenshotSettings::copy();
    request.folder = ScreenshotSettings::folder();
    // The old tail must be taken before it is overwritten. With A running, B waits for A, and a
    // later C waits for B and so for both.
    auto previous = lastTask();
    lastTask() = runScreenshot(std::move(previous), std::move(request));
}

// Gives the tail at the time of the call; a request made later is not covered by it.
tasks::Task<> screenshotTask() {
    return lastTask();
}

} // namespace DeviceHubShortcuts
