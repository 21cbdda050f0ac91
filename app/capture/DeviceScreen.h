#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/PropertyList.h"

// One built-in display of a device type, read from what Xcode installs: the device type's bundle
// (capabilities.plist, profile.plist) and DeviceKit's chrome bundles. Every operation is a
// read-only lookup that may run off the main thread; none reports to the user.
struct DeviceScreen {
    std::string name; // the display's name, the value of "--display="
    int width = 0;    // pixels
    int height = 0;
    double scale = 3;                            // pixels per point
    std::optional<std::filesystem::path> chrome; // the ".devicechrome" bundle, when installed
    std::optional<std::filesystem::path> mask;   // the framebuffer mask PDF (need not exist)

    bool operator==(const DeviceScreen&) const = default;

    // The device type identifier of the simulator `udid`, from `simctl list devices -j` (run on
    // every call). Blocks.
    static std::optional<std::string> deviceTypeIdentifier(const std::string& udid);
    // The device type's bundle folder, looked up by identifier, else by model identifier, in the
    // process-wide table that the first successful `simctl list devicetypes -j` fills, one for each
    // tool path and home folder. The table's lock is held across the child process, so concurrent
    // callers wait for one load. Blocks.
    static std::optional<std::filesystem::path> deviceTypeBundle(const std::optional<std::string>& identifier,
                                                                 const std::optional<std::string>& model);
    // The integrated displays of a device type bundle, in the order its capabilities list them.
    static std::vector<DeviceScreen> screens(const std::filesystem::path& bundle);
    // The installed chrome bundle named by the last piece of a reverse-domain identifier.
    static std::optional<std::filesystem::path> chromeURL(const std::string& identifier);
    // One display entry; nothing unless it is an integrated display with a name and a size.
    static std::optional<DeviceScreen> make(const platform::PlistValue::Dictionary& display,
                                            const platform::PlistValue::Dictionary* profile,
                                            const std::filesystem::path& resources);
};
