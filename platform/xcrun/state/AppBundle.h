#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace xcrun {

// What a generated app bundle declares.
struct AppBundleSpec {
    std::string bundleIdentifier;
    std::string name; // CFBundleName, also the folder name (<name>.app) and executable name
    std::string displayName;
    std::string shortVersion = "1.0";
    std::string build = "1";
    std::vector<std::string> appGroups; // written to archived-expanded-entitlements.xcent
    std::uint32_t iconColor = 0x2F6FDE; // 0xRRGGBB; no icon files when `withIcons` is false
    bool withIcons = true;
};

// Writes `parent`/<name>.app with an Info.plist (CFBundleIdentifier, CFBundleName,
// CFBundleDisplayName, CFBundleShortVersionString, CFBundleVersion, CFBundleExecutable and
// CFBundleIcons/CFBundlePrimaryIcon/CFBundleIconFiles = ["AppIcon60x60"]), the icon files
// AppIcon60x60@2x.png (120 px) and AppIcon60x60@3x.png (180 px), a placeholder executable and,
// when it has app groups, the entitlements. Answers the bundle's path; throws on I/O failure.
std::filesystem::path makeAppBundle(const std::filesystem::path& parent, const AppBundleSpec& bundleSpec);

// Writes a square RGB PNG of `size` pixels: a diagonal shade of `color` with a light disc.
bool writeIconPNG(const std::filesystem::path& path, int size, std::uint32_t color);

// Writes a PNG of `width` by `height` pixels all of `color` (one bit a pixel, so a phone-sized
// picture stays small).
bool writePlainPNG(const std::filesystem::path& path, int width, int height, std::uint32_t color);

} // namespace xcrun
