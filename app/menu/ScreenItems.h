#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/capture/ScreenRecorder.h"
#include "app/commands/PhysicalDevices.h"
#include "app/menu/MenuModel.h"

// The "Screen" section of a simulator's and of a connected device's submenu, and the recording
// helpers the whole status menu uses. Each call reads the screenshot settings, the shared recorder
// and the host's name afresh; nothing is kept between openings. Main thread only.
namespace ScreenItems {

// The capability a connected device reports when it can record its screen.
inline constexpr const char* screenRecordingCapability = "com.apple.coredevice.feature.screenrecording";

// "<device> · <elapsed> · ⌃⌥V" for a running recording, the elapsed time counted up to `now`.
std::string recordingSubtitle(const ScreenRecorder::Session& session,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "⌃⌥S in <host>", with "With device frame · " in front while frames are on.
std::string screenshotSubtitle();

// "Copy Screenshot": its handler is `action`.
MenuItem copyScreenshotItem(std::function<void()> action);

// "Stop Recording" while `udid` is being recorded, else "Record Screen", enabled only while
// nothing records or saves and (for a connected device) the device can record.
MenuItem recordItem(const std::string& udid, const std::string& name,
                    const std::optional<PhysicalDevice>& device);

// The Screenshot Options submenu: three toggles of the stored options, a separator, the folder
// chooser and "Show Screenshots in Finder" (which hands the folder to `reveal`).
void addScreenshotOptions(Menu& menu, std::function<void(const std::filesystem::path&)> reveal);

// The whole section: header "Screen", Take Screenshot, Copy Screenshot, the record item and the
// Screenshot Options submenu (filled at once).
void addScreenSection(Menu& menu, const std::string& udid, const std::string& name,
                      const std::optional<PhysicalDevice>& device,
                      std::function<void(const std::filesystem::path&)> reveal);

} // namespace ScreenItems
