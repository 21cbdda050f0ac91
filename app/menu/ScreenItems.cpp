/*
 * Builds the menu rows for screenshots and screen recordings of one device. addScreenSection lays
 * them out in order, leaving the record row to recordItem and the settings to
 * addScreenshotOptions, while actionItem fills in the plain MenuItem behind them. Titles, check
 * marks and enabled states are read from the settings and the shared recorder during building, so
 * they show that moment. The handlers run later, which is why they own copies of the udid, name
 * and device and ask the shared objects again.
 */
#include "app/menu/ScreenItems.h"

#include "app/capture/Screenshots.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/tracking/DeviceHubTracker.h"
#include "platform/system/Defaults.h"

namespace ScreenItems {

namespace {

std::string host() {
    return DeviceHubTracker::hostDisplayName();
}

std::string framePrefix() {
    return ScreenshotSettings::frame() ? "With device frame · " : "";
}

MenuItem actionItem(const std::string& title, std::optional<std::string> symbol,
                    std::optional<TileColor> tile, std::optional<std::string> subtitle,
                    std::function<void()> handler) {
    MenuItem item;
    item.title = title;
    item.symbol = std::move(symbol);
    item.tile = tile;
    item.subtitle = std::move(subtitle);
    item.handler = std::move(handler);
    return item;
}

// The folder's name as a file manager shows it: its last component, "/" for the root.
std::string displayName(const std::filesystem::path& folder) {
    // A path that ends in a slash has an empty last component: "/a/Shots/" gives "", and its
    // parent "/a/Shots" then gives "Shots". For "/" both are empty, so the whole path is returned.
    auto name = folder.filename().string();
    if (name.empty())
        name = folder.parent_path().filename().string();
    return name.empty() ? folder.string() : name;
}

} // namespace

std::string recordingSubtitle(const ScreenRecorder::Session& session,
                              std::chrono::system_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - session.started).count();
    return session.name + " · " + ScreenRecorder::elapsedText(seconds) + " · ⌃⌥V";
}

std::string screenshotSubtitle() {
    return framePrefix() + "⌃⌥S in " + host();
}

MenuItem copyScreenshotItem(std::function<void()> action) {
    return actionItem("Copy Screenshot", "doc.on.clipboard.fill", TileColor::blue,
                      "To the clipboard · ⌃⌥C in " + host(), std::move(action));
}

MenuItem recordItem(const std::string& udid, const std::string& name,
                    const std::optional<PhysicalDevice>& device) {
    auto& recorder = ScreenRecorder::shared();
    const auto& session = recorder.session.get();
    // Only the device being recorded gets the stop row. Another device falls through to a Record
    // Screen row, which the running session disables below.
    if (session && session->deviceID == udid)
        return actionItem("Stop Recording", "stop.fill", TileColor::red, "⌃⌥V in " + host(),
                          [] { (void)ScreenRecorder::shared().stop(); });
    auto item =
        actionItem("Record Screen", "record.circle", TileColor::red, framePrefix() + "⌃⌥V in " + host(),
                   [udid, name, device] { ScreenRecorder::shared().start(udid, name, device); });
    item.enabled = !session && !recorder.isSaving.get();
    // An empty capability set leaves the row as it is; only a filled set without the recording
    // capability turns it off. This runs after the general check, so the row stays off and its
    // subtitle names the cause even when nothing is recording.
    if (device && !device->capabilities.empty() && !device->capabilities.count(screenRecordingCapability)) {
        item.enabled = false;
        item.subtitle = "Not supported by " + name;
    }
    return item;
}

void addScreenshotOptions(Menu& menu, std::function<void(const std::filesystem::path&)> reveal) {
    struct Toggle {
        const char* title;
        std::optional<std::string> subtitle;
        const char* key;
        bool on;
    };
    const Toggle toggles[] = {
        {"Device Frame", "Around the screen, like the real device", "screenshot.frame",
         ScreenshotSettings::frame()},
        {"Clean Status Bar", "9:41, full battery and signal", "screenshot.cleanStatusBar",
         ScreenshotSettings::cleanStatusBar()},
        {"Copy to Clipboard", std::nullopt, "screenshot.copy", ScreenshotSettings::copy()},
    };
    for (const auto& toggle : toggles) {
        // The value shown when the menu was built is the one negated, so a second choice of a
        // stale item cannot flip the setting back unseen.
        const std::string key = toggle.key;
        // The handler outlives this function and its `toggles` array, so it captures copies of the
        // key and the value.
        const bool shown = toggle.on;
        auto& item =
            menu.add(actionItem(toggle.title, std::nullopt, std::nullopt, toggle.subtitle, [key, shown] {
                platform::Defaults::shared().set(key, platform::PlistValue(!shown));
            }));
        item.checked = shown;
    }
    menu.addSeparator();
    const auto folder = ScreenshotSettings::folder();
    menu.add(actionItem("Screenshot Folder: " + displayName(folder) + "…", "folder", std::nullopt,
                        std::nullopt, [] { ScreenshotSettings::chooseFolder(); }));
    // The folder is read again when the row is chosen, so one picked after the menu was built is
    // the one revealed. With an empty `reveal` the row does nothing.
    menu.add(actionItem("Show Screenshots in Finder", "arrow.up.forward.app", std::nullopt, std::nullopt,
                        [reveal] {
                            if (reveal)
                                reveal(ScreenshotSettings::folder());
                        }));
}

void addScreenSection(Menu& menu, const std::string& udid, const std::string& name,
                      const std::optional<PhysicalDevice>& device,
                      std::function<void(const std::filesystem::path&)> reveal) {
    menu.addHeader("Screen");
    menu.add(
        actionItem("Take Screenshot", "camera.fill", TileColor::blue, screenshotSubtitle(),
                   [udid, name, device] { DeviceHubShortcuts::takeScreenshot(udid, name, device, false); }));
    // The same call as for Take Screenshot; the last argument, true here and false there, tells
    // the two apart.
    menu.add(copyScreenshotItem(
        [udid, name, device] { DeviceHubShortcuts::takeScreenshot(udid, name, device, true); }));
    menu.add(recordItem(udid, name, device));
    Menu& options = menu.addSubmenu("Screenshot Options", "slider.horizontal.3", TileColor::blue);
    addScreenshotOptions(options, std::move(reveal));
}

} // namespace ScreenItems
