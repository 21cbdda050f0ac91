#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One app on one connected device.
struct DeviceApp {
    std::string id; // bundle identifier
    std::string name;
    std::optional<std::string> version;   // "2.1 (45)"
    std::optional<std::string> bundleURL; // as the device tool gives it, not parsed

    bool operator==(const DeviceApp&) const = default;
};

// One-shot commands to a connected iPhone or iPad through the device tool ("xcrun devicectl"),
// each answering whether it succeeded. Every command runs one child process to its end and
// blocks, so call them from background work. The device identifier is a PhysicalDevice's id.
namespace PhysicalDeviceTools {

enum class StatusBarPreset { screenshot, lowBattery, noService, charging };
constexpr std::array<StatusBarPreset, 4> allStatusBarPresets = {
    StatusBarPreset::screenshot, StatusBarPreset::lowBattery, StatusBarPreset::noService,
    StatusBarPreset::charging};
// The word the device tool takes ("low-battery").
std::string rawValue(StatusBarPreset preset);
// Only the exact four words give a preset.
std::optional<StatusBarPreset> statusBarPresetFromRawValue(const std::string& raw);

// Per device, the preset the user applied through this application and that it has not cleared
// since; in memory only. Every read and write of it happens with appliedPresetsLock() held, and
// only for the dictionary access itself (never while a child runs, never with another lock).
std::map<std::string, StatusBarPreset>& appliedPresets();
std::mutex& appliedPresetsLock();
// The recorded preset of one device, read under the lock.
std::optional<StatusBarPreset> appliedPreset(const std::string& deviceID);

// On success, records the preset when `remember` is set (temporary presets of a capture are not).
bool applyStatusBarPreset(StatusBarPreset preset, const std::string& deviceID, bool remember);
// On success, forgets the device's recorded preset; a failure keeps it.
bool clearStatusBar(const std::string& deviceID);
// False without a child unless `text` is a URL with a scheme.
bool openURL(const std::string& text, const std::string& deviceID);
// True only when the command succeeded and left a file at `destination`.
bool screenshot(const std::string& deviceID, const std::filesystem::path& destination);
// Only an unpacked app bundle (extension "app", any letter case).
bool install(const std::filesystem::path& bundle, const std::string& deviceID);
// Only ".mobileconfig" and ".mobileprovision" files, any letter case.
bool installProfile(const std::filesystem::path& file, const std::string& deviceID);

// The apps on the device, hidden ones left out, sorted by name (case-insensitive, localized;
// equal names keep the listing's order); empty on any failure.
std::vector<DeviceApp> apps(const std::string& deviceID, bool requireContainerAccess);
// Launches the app with its arguments (each one argument to the app, after "--") and
// environment (one JSON object, keys sorted).
bool launch(const std::string& bundleID, const std::string& deviceID,
            const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            bool terminateExisting);

// Splits a typed line into launch arguments: white space separates, single or double quotes
// group (and are dropped), there is no escape character, and no argument is ever empty.
std::vector<std::string> splitArguments(const std::string& text);

} // namespace PhysicalDeviceTools
