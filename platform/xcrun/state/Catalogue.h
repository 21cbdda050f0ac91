#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace xcrun {

// A simulator runtime the stand-in offers, as `simctl list runtimes` would name it.
struct Runtime {
    std::string identifier; // "com.apple.CoreSimulator.SimRuntime.iOS-18-2"
    std::string name;       // "iOS 18.2"
    std::string version;    // "18.2"
    std::string buildVersion;
    std::string platform; // "iOS", "watchOS", "tvOS" or "xrOS"
};

// A simulated hardware model with its main screen.
struct DeviceType {
    std::string identifier;      // "com.apple.CoreSimulator.SimDeviceType.iPhone-16"
    std::string name;            // "iPhone 16"
    std::string modelIdentifier; // "iPhone17,3"
    std::string productFamily;   // "iPhone", "iPad", "Apple Watch", "Apple TV", "Apple Vision"
    std::string platform;        // the runtime platform it runs
    int screenWidth = 0;         // pixels
    int screenHeight = 0;
    double screenScale = 1;
};

const std::vector<Runtime>& runtimes();
const std::vector<DeviceType>& deviceTypes();

// Looks a runtime up by identifier or by name ("iOS 18.2"); null when unknown.
const Runtime* findRuntime(const std::string& identifierOrName);
// Looks a device type up by identifier or by name ("iPhone 16"); null when unknown.
const DeviceType* findDeviceType(const std::string& identifierOrName);
// The newest runtime of `platform` (iOS 18.2 for iOS); null when there is none.
const Runtime* defaultRuntime(const std::string& platform);

// The DeviceKit chrome bundle that frames the device type's screen ("phone16" for
// "com.apple.dt.devicekit.chrome.phone16"), or "" for a type without frame art.
std::string chromeName(const DeviceType& type);
// The name of the PDF, without ".pdf", that masks the device type's screen (its rounded
// corners) inside the type's bundle, or "" when the screen is a plain rectangle.
std::string framebufferMaskName(const DeviceType& type);
// Where the chrome art maker puts each device type's mask: DeviceKit/Masks/<type name>.pdf
// beside the stand-in tools.
std::filesystem::path madeMaskFile(const DeviceType& type);

// The device type's profile bundle ("<name>.simdevicetype" under the home folder's
// CoreSimulator/Profiles/DeviceTypes) with Contents/Resources/profile.plist and
// capabilities.plist describing its display ("capabilities" -> "displays", one integrated
// display named "internal" with its size, scale, chrome and mask), and the mask PDF when the
// chrome art maker has made one. Written when missing; answers its path.
std::filesystem::path ensureDeviceTypeBundle(const DeviceType& type);

} // namespace xcrun
