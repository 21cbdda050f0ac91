#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "app/capture/DeviceScreen.h"
#include "app/commands/PhysicalDevices.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;

// The screenshot action that the shortcuts, the side panel's camera button and the status menu
// start: one picture of a simulator's or connected device's screen, optionally framed and with a
// clean status bar, saved as a PNG in the screenshot folder (and put on the clipboard, with the
// floating thumbnail) or only copied. Requests run one after another. Main thread.
namespace DeviceHubShortcuts {

enum class ScreenshotError { capture, screenOff, save };

struct ScreenshotOutcome {
    bool framed = false;
    QByteArray png;
    QImage picture; // what png holds, for the clipboard and the thumbnail without reading it back
    std::optional<std::filesystem::path> file; // none when only copied
};

// Everything a request fixes when it is made.
struct ScreenshotRequest {
    std::string udid;
    std::string name;
    std::optional<PhysicalDevice> physicalDevice;
    bool copy = false; // clipboard only, no file
    bool frame = true;
    bool cleanStatusBar = true;
    bool copyAfterSaving = true;
    std::filesystem::path folder;
};

// Screenshot of the side panel's selected device; the "No device in <host>" notice without one.
void takeScreenshot(DeviceHubSelection& selection, bool copy);
// Reads the screenshot options and folder now and starts the screenshot after the previous one.
void takeScreenshot(const std::string& udid, const std::string& name,
                    const std::optional<PhysicalDevice>& physicalDevice, bool copy);
// The most recently started screenshot (to wait for it).
tasks::Task<> screenshotTask();

// The capture step: capture, screen-off test, framing, encoding and writing. A simulator's displays
// are `screens` when the caller looked them up beforehand (Screenshots::screensOf), else they are
// looked up here. `taken` is called once the tool has taken the picture (or failed to), before it
// is framed, encoded and written: what was set up for the picture may be undone from then on.
// Blocks: background.
std::variant<ScreenshotOutcome, ScreenshotError>
captureScreenshot(const ScreenshotRequest& request, std::chrono::system_clock::time_point date,
                  const std::optional<std::vector<DeviceScreen>>& screens = std::nullopt,
                  const std::function<void()>& taken = {});

} // namespace DeviceHubShortcuts
