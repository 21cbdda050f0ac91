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

// The device type's profile bundle ("<name>.simdevicetype" under the home folder's
// CoreSimulator/Profiles/DeviceTypes) with Contents/Resources/profile.plist and
// capabilities.plist describing its display. Written when missing; answers its path.
std::filesystem::path ensureDeviceTypeBundle(const DeviceType& type);

} // namespace xcrun
