#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "app/capture/DeviceScreen.h"

// The capture settings, read from the application's defaults on every call.
namespace ScreenshotSettings {
// "screenshot.folder": where screenshots and recordings are saved; the home folder's Desktop when
// unset. Returned whether or not it exists.
std::filesystem::path folder();
// "screenshot.frame", "screenshot.cleanStatusBar", "screenshot.copy": true when unset or stored
// as anything other than a Bool.
bool frame();
bool cleanStatusBar();
bool copy();
// Asks for the folder with an open panel ("Save Here", folders only, new folders allowed,
// starting in the current folder) and stores the chosen path; cancelling changes nothing.
// Main thread.
void chooseFolder();
} // namespace ScreenshotSettings

namespace Screenshots {

// A captured screen and, when known, the display it shows.
struct Capture {
    QImage bitmap;
    std::optional<DeviceScreen> screen;
    // How many integrated displays the simulator's device type has (0 when it is not found), and
    // whether the bitmap is blank: what the screen-off test needs, without looking again.
    std::size_t screenCount = 0;
    bool blank = false;
    // The tool's own PNG file of the bitmap, to be saved as it is when nothing is drawn on it.
    QByteArray png;
};

// Captures every display of the simulator's device type with `simctl io <udid> screenshot`
// (through temporary ".capture-<UUID>.png" files in `folder`, each removed once read) and answers
// the largest non-blank picture, else the first one, else nothing. `screensFound`, when given, is
// called with the device type's displays before the first picture is taken, so a caller can get
// their frames ready meanwhile. Blocks: background only.
std::optional<Capture>
capture(const std::string& udid, const std::filesystem::path& folder,
        const std::function<void(const std::vector<DeviceScreen>&)>& screensFound = {});
// The displays of the simulator's device type, in its order, as capture() looks them up: empty
// when the device type or its bundle is not found. Blocks.
std::vector<DeviceScreen> screensOf(const std::string& udid);
// capture() of the displays that screensOf answered, looked up beforehand (while the caller did
// other work). Blocks: background only.
std::optional<Capture> captureScreens(const std::string& udid, const std::filesystem::path& folder,
                                      const std::vector<DeviceScreen>& screens);
// A picture file a tool wrote, read whole (within a bound larger than any screen's); empty when
// it can't be read. Blocks.
QByteArray readPictureFile(const std::filesystem::path& file);
// Whether `bytes` are a PNG file (its signature).
bool isPNG(const QByteArray& bytes);
// The display a capture of the simulator shows, for the recorder's "--display=". Blocks.
std::optional<DeviceScreen> probeScreen(const std::string& udid);
// True when every pixel's red, green and blue are at most 3 (alpha is not looked at).
bool isBlank(const QImage& bitmap);
// The first free "Screenshot <device> <time stamp>.png" in `folder`, then " 2", " 3", ...
std::filesystem::path fileURL(const std::string& deviceName, std::chrono::system_clock::time_point date,
                              const std::filesystem::path& folder);
// "/", ":" and "\" become "-"; a name that is empty after trimming spaces and tabs is "Device".
std::string sanitizedDeviceName(const std::string& name);
// "dd.MM.yyyy at HH.mm.ss" in the local time zone.
std::string timestamp(std::chrono::system_clock::time_point date);

} // namespace Screenshots
