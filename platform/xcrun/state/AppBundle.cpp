/*
 * Builds app bundle folders on disk and encodes the PNG pictures without an image library. Pixel
 * rows go through zlibStored, then chunk frames them with a length and a checksum, and the
 * finished bytes are written atomically. The PNG writers answer false on failure; makeAppBundle,
 * which uses writeIconPNG for its icons, turns a failed write into a thrown Failure.
 */
#include "platform/xcrun/state/AppBundle.h"

#include <array>
#include <fstream>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

namespace {

// The CRC-32 that PNG asks for, taken a byte at a time through a table built on the first call.
// The register starts as all ones and is inverted at the end; for the bytes "IEND" alone the
// result is 0xAE426082.
std::uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG integers and the zlib checksum are big-endian: 120 becomes 00 00 00 78.
void putBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers type and data together. `type` must hold
// at least four characters, since exactly four are read.
void chunk(std::string& png, const char* type, const std::string& data) {
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    putBigEndian(png, crc32(body));
}

// A zlib stream of stored (uncompressed) deflate blocks: icons are small, so no compressor is
// needed and every PNG reader accepts it.
std::string zlibStored(const std::string& raw) {
    // The zlib header: deflate with a 32 KB window. The two bytes read as one number, 0x7801 =
    // 30721 = 31 * 991, must be a multiple of 31.
    std::string out = "\x78\x01";
    std::size_t offset = 0;
    // The body runs at least once, so empty input still gets the one final block a deflate stream
    // needs.
    do {
        // A stored block keeps its length in 16 bits, so longer input is split: the 97380 bytes of
        // a 180 px icon become blocks of 65535 and 31845.
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        // Bit 0 marks the last block and the zero bits above it mean "stored". The data starts at
        // the next byte boundary, so a whole byte can be written here.
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        // The length is followed by its complement, low byte first like the length itself; readers
        // check one against the other.
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    // Adler-32 over the uncompressed bytes, not over the blocks. Unlike the block lengths it is
    // stored big-endian.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(out, (b << 16) | a);
    return out;
}

} // namespace

bool writeIconPNG(const std::filesystem::path& path, int size, std::uint32_t color) {
    const int red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
    std::string raw;
    // Each row is one filter byte and three bytes a pixel: 120 * (120 * 3 + 1) = 43320 bytes for
    // the 120 px icon.
    raw.reserve(static_cast<std::size_t>(size) * (size * 3 + 1));
    const double centre = size / 2.0, radius = size * 0.28;
    for (int y = 0; y < size; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < size; ++x) {
            // Falls from 1.0 at the top left to just over 0.6 at the bottom right; at 120 px the
            // last pixel has x + y = 238, which gives about 0.603.
            const double shade = 0.6 + 0.4 * (1.0 - static_cast<double>(x + y) / (2.0 * size));
            // Half a pixel is added to measure from the pixel's middle, which keeps the disc
            // symmetric about the centre.
            const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            const bool disc = dx * dx + dy * dy <= radius * radius;
            auto channel = [&](int value) {
                return static_cast<char>(disc ? 235 : static_cast<int>(value * shade));
            };
            raw += channel(red);
            raw += channel(green);
            raw += channel(blue);
        }
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(size));
    putBigEndian(header, static_cast<std::uint32_t>(size));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    // With the two sizes the header comes to the 13 bytes IHDR must have.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", "");
    return platform::writeFileAtomically(path, png);
}

bool writePlainPNG(const std::filesystem::path& path, int width, int height, std::uint32_t color) {
    if (width <= 0 || height <= 0)
        return false;
    // Every pixel is index 0 of a one-colour palette.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // Zero bytes serve both as the "no filter" byte of each row and as palette index 0. A 1179 by
    // 2556 picture takes (148 + 1) * 2556 = 380844 bytes, against about 9 million as RGB.
    const std::string raw(static_cast<std::size_t>(height) * (rowBytes + 1), '\0');
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    header += std::string("\x01\x03\x00\x00\x00", 5); // 1-bit palette, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    std::string palette;
    palette += static_cast<char>((color >> 16) & 0xFF);
    palette += static_cast<char>((color >> 8) & 0xFF);
    palette += static_cast<char>(color & 0xFF);
    // The palette has to come before the image data. One entry is enough, as no pixel uses another
    // index.
    chunk(png, "PLTE", palette);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", "");
    return platform::writeFileAtomically(path, png);
}

std::filesystem::path makeAppBundle(const std::filesystem::path& parent, const AppBundleSpec& bundleSpec) {
    using platform::PlistValue;
    const auto bundle = parent / (bundleSpec.name + ".app");
    std::filesystem::create_directories(bundle);
    PlistValue::Dictionary info{
        {"CFBundleIdentifier", bundleSpec.bundleIdentifier},
        {"CFBundleName", bundleSpec.name},
        {"CFBundleDisplayName", bundleSpec.displayName.empty() ? bundleSpec.name : bundleSpec.displayName},
        {"CFBundleShortVersionString", bundleSpec.shortVersion},
        {"CFBundleVersion", bundleSpec.build},
        {"CFBundleExecutable", bundleSpec.name},
        {"CFBundlePackageType", "APPL"},
    };
    // The plist names the icon without scale or extension; the files add @2x and @3x, so 60 points
    // become 120 and 180 pixels.
    if (bundleSpec.withIcons) {
        info["CFBundleIcons"] = PlistValue::Dictionary{
            {"CFBundlePrimaryIcon",
             PlistValue::Dictionary{{"CFBundleIconFiles", PlistValue::Array{"AppIcon60x60"}},
                                    {"CFBundleIconName", "AppIcon"}}}};
        if (!writeIconPNG(bundle / "AppIcon60x60@2x.png", 120, bundleSpec.iconColor) ||
            !writeIconPNG(bundle / "AppIcon60x60@3x.png", 180, bundleSpec.iconColor))
            throw Failure("Unable to write the icons of " + bundle.string());
    }
    if (!platform::writePlistFileAtomically(bundle / "Info.plist", info))
        throw Failure("Unable to write " + (bundle / "Info.plist").string());
    if (!bundleSpec.appGroups.empty()) {
        PlistValue::Array groups(bundleSpec.appGroups.begin(), bundleSpec.appGroups.end());
        PlistValue::Dictionary entitlements{
            {"application-identifier", "TEAMID." + bundleSpec.bundleIdentifier},
            {"com.apple.security.application-groups", groups}};
        if (!platform::writePlistFileAtomically(bundle / "archived-expanded-entitlements.xcent",
                                                entitlements))
            throw Failure("Unable to write the entitlements of " + bundle.string());
    }
    // The file name has to equal CFBundleExecutable above, and mode 0755 makes it runnable. The
    // script does nothing but exit with success.
    if (!platform::writeFileAtomically(bundle / bundleSpec.name, "#!/bin/sh\nexit 0\n", 0755))
        throw Failure("Unable to write the executable of " + bundle.string());
    return bundle;
}

} // namespace xcrun
