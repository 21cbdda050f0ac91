/*
 * Holds the fixed tables of runtimes and device types and answers lookups in them. The product
 * family decides a type's chrome name, and that in turn decides whether the type has a screen
 * mask. ensureDeviceTypeBundle brings these together, writing a type's plists and mask into a
 * bundle on disk. The pointers the lookups answer lead into the static tables, so callers neither
 * free them nor outlive them.
 */
#include "platform/xcrun/state/Catalogue.h"

#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

// Order matters: defaultRuntime takes the first entry of a platform, so iOS 18.2 has to stay above
// iOS 17.5.
const std::vector<Runtime>& runtimes() {
    static const std::vector<Runtime> all = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2", "18.2", "22C150", "iOS"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-5", "iOS 17.5", "17.5", "21F79", "iOS"},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11-2", "watchOS 11.2", "11.2", "22S99", "watchOS"},
        {"com.apple.CoreSimulator.SimRuntime.tvOS-18-2", "tvOS 18.2", "18.2", "22K154", "tvOS"},
        {"com.apple.CoreSimulator.SimRuntime.xrOS-2-2", "visionOS 2.2", "2.2", "22N840", "xrOS"},
    };
    return all;
}

const std::vector<DeviceType>& deviceTypes() {
    // Has to be initialised before the table, whose identifiers are built from it.
    static const std::string prefix = "com.apple.CoreSimulator.SimDeviceType.";
    // The last three values are width and height in pixels and the scale. Pixels divided by scale
    // give points: 1179 / 3 = 393 and 2556 / 3 = 852, the screen size the phone16 art is drawn
    // for.
    static const std::vector<DeviceType> all = {
        {prefix + "iPhone-16", "iPhone 16", "iPhone17,3", "iPhone", "iOS", 1179, 2556, 3},
        {prefix + "iPhone-16-Plus", "iPhone 16 Plus", "iPhone17,4", "iPhone", "iOS", 1290, 2796, 3},
        {prefix + "iPhone-16-Pro", "iPhone 16 Pro", "iPhone17,1", "iPhone", "iOS", 1206, 2622, 3},
        {prefix + "iPhone-16-Pro-Max", "iPhone 16 Pro Max", "iPhone17,2", "iPhone", "iOS", 1320, 2868, 3},
        {prefix + "iPhone-SE-3rd-generation", "iPhone SE (3rd generation)", "iPhone14,6", "iPhone", "iOS",
         750, 1334, 2},
        {prefix + "iPad-Air-11-inch-M2", "iPad Air 11-inch (M2)", "iPad14,8", "iPad", "iOS", 1640, 2360, 2},
        {prefix + "iPad-Pro-13-inch-M4-8GB", "iPad Pro 13-inch (M4)", "iPad16,5", "iPad", "iOS", 2064, 2752,
         2},
        {prefix + "Apple-Watch-Series-10-46mm", "Apple Watch Series 10 (46mm)", "Watch7,10", "Apple Watch",
         "watchOS", 416, 496, 2},
        {prefix + "Apple-TV-4K-3rd-generation-4K", "Apple TV 4K (3rd generation)", "AppleTV14,1", "Apple TV",
         "tvOS", 3840, 2160, 1},
        {prefix + "Apple-Vision-Pro", "Apple Vision Pro", "RealityDevice14,1", "Apple Vision", "xrOS", 3840,
         2160, 2},
    };
    return all;
}

const Runtime* findRuntime(const std::string& identifierOrName) {
    for (const auto& runtime : runtimes())
        if (runtime.identifier == identifierOrName || runtime.name == identifierOrName)
            return &runtime;
    return nullptr;
}

// Only an exact identifier or name matches, so "iPhone 16" does not find the Plus. Answers null
// when nothing matches.
const DeviceType* findDeviceType(const std::string& identifierOrName) {
    for (const auto& type : deviceTypes())
        if (type.identifier == identifierOrName || type.name == identifierOrName)
            return &type;
    return nullptr;
}

// Takes the platform as the table spells it: "xrOS" finds visionOS 2.2, while "visionOS" answers
// null.
const Runtime* defaultRuntime(const std::string& platform) {
    // The table lists the newest runtime of each platform first.
    for (const auto& runtime : runtimes())
        if (runtime.platform == platform)
            return &runtime;
    return nullptr;
}

// The names have to match the .devicechrome folders that devicekit-art writes. iPhone14,6, the
// iPhone SE, is the one model drawn with a home button; any other iPhone added to the table gets
// phone16. An empty answer, as for Apple TV and Apple Vision, means no frame and no mask.
std::string chromeName(const DeviceType& type) {
    if (type.productFamily == "iPhone")
        return type.modelIdentifier == "iPhone14,6" ? "phonehome" : "phone16";
    if (type.productFamily == "iPad")
        return "tablet";
    if (type.productFamily == "Apple Watch")
        return "watch";
    return "";
}

// One name serves all types, because each bundle holds its own copy of the mask under it.
std::string framebufferMaskName(const DeviceType& type) {
    return chromeName(type).empty() ? "" : "FramebufferMask";
}

// The mask is looked up in a DeviceKit folder beside the xcrun tool. The part below that, Masks
// and the type's name, has to agree with where devicekit-art puts its output.
std::filesystem::path madeMaskFile(const DeviceType& type) {
    return std::filesystem::path(platform::toolPath(platform::Tool::xcrun)).parent_path() / "DeviceKit" /
           "Masks" / (type.name + ".pdf");
}

std::filesystem::path ensureDeviceTypeBundle(const DeviceType& type) {
    using platform::PlistValue;
    const auto bundle =
        coreSimulatorDirectory() / "Profiles" / "DeviceTypes" / (type.name + ".simdevicetype");
    const auto resources = bundle / "Contents" / "Resources";
    // A bundle written before displays were described is written again.
    if (const auto existing =
            platform::readFile(resources / "capabilities.plist", platform::maxPlistFileSize);
        existing && existing->find("displays") != std::string::npos)
        return bundle;
    std::error_code error;
    std::filesystem::create_directories(resources, error);
    const std::string chrome = chromeName(type);
    const std::string mask = framebufferMaskName(type);
    PlistValue::Dictionary profile{
        {"modelIdentifier", type.modelIdentifier}, {"productClass", type.productFamily},
        {"mainScreenWidth", type.screenWidth},     {"mainScreenHeight", type.screenHeight},
        {"mainScreenScale", type.screenScale},
    };
    // For an iPhone 16 this gives com.apple.dt.devicekit.chrome.phone16. Types without a chrome
    // leave the key out instead of storing an empty one.
    if (!chrome.empty())
        profile["chromeIdentifier"] = "com.apple.dt.devicekit.chrome." + chrome;
    if (!mask.empty()) {
        // The profile names the mask without its extension, while the copied file carries .pdf.
        profile["framebufferMask"] = mask;
        std::filesystem::copy_file(madeMaskFile(type), resources / (mask + ".pdf"),
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    platform::writePlistFileAtomically(resources / "profile.plist", profile);
    PlistValue::Dictionary display{
        {"displayType", "integrated"}, {"deviceName", "internal"},  {"width", type.screenWidth},
        {"height", type.screenHeight}, {"scale", type.screenScale},
    };
    // The "displays" key doubles as the mark that the check at the top searches for. If it were
    // renamed here alone, the bundle would be written again on every call.
    PlistValue::Dictionary capabilities{
        {"capabilities",
         PlistValue::Dictionary{
             {"marketing-name", type.name},
             {"ScreenDimensionsCapability", PlistValue::Dictionary{{"main-screen-width", type.screenWidth},
                                                                   {"main-screen-height", type.screenHeight},
                                                                   {"main-screen-scale", type.screenScale}}},
             {"displays", PlistValue::Array{display}},
         }},
    };
    // Written last because this is the file the check at the top reads: a run stopped before this
    // point leaves the bundle to be written again.
    platform::writePlistFileAtomically(resources / "capabilities.plist", capabilities);
    return bundle;
}

} // namespace xcrun
