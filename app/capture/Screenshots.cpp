/*
 * Reads the capture settings and takes pictures of a simulator's displays. A capture looks up the
 * device type's displays, runs simctl once for each into a temporary file, decodes the result and
 * picks the best picture. The other functions check picture bytes, recognise blank pictures and
 * build free file names for screenshots. Nothing is kept between calls except what the settings
 * store in the defaults.
 */
#include "app/capture/Screenshots.h"

#include <ctime>

#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace ScreenshotSettings {

namespace {

bool option(const std::string& key) {
    const auto value = platform::Defaults::shared().value(key);
    // The type is tested before the value is read, so a string or number stored under the key
    // gives the default instead of a failed conversion.
    if (!value || !value->is<bool>())
        return true;
    return *value->get<bool>();
}

} // namespace

std::filesystem::path folder() {
    if (auto path = platform::Defaults::shared().stringValue("screenshot.folder"))
        return *path;
    return platform::homeDirectory() / "Desktop";
}

bool frame() {
    return option("screenshot.frame");
}

bool cleanStatusBar() {
    return option("screenshot.cleanStatusBar");
}

bool copy() {
    return option("screenshot.copy");
}

void chooseFolder() {
    dialogs::OpenPanelRequest request;
    request.prompt = "Save Here";
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.canCreateFolders = true;
    request.startFolder = folder();
    const auto chosen = dialogs::DialogPort::shared().runOpenPanel(request);
    // The panel answers a list, of which the first path is stored; a cancelled or empty answer
    // leaves the old setting alone.
    if (chosen && !chosen->empty())
        platform::Defaults::shared().set("screenshot.folder", chosen->front().string());
}

} // namespace ScreenshotSettings

namespace Screenshots {

namespace {

// Larger than any screen's PNG file.
constexpr std::uintmax_t maxPictureFile = 256u << 20;

} // namespace

QByteArray readPictureFile(const std::filesystem::path& file) {
    // The bound is 256 x 1,048,576 = 268,435,456 bytes. A failed read becomes an empty array,
    // which the decoder in captureScreens() refuses, so that display is skipped like one whose
    // capture failed.
    return QByteArray::fromStdString(platform::readFile(file, maxPictureFile).value_or(""));
}

bool isPNG(const QByteArray& bytes) {
    return bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
}

std::vector<DeviceScreen> screensOf(const std::string& udid) {
    // Either lookup may fail, and both failures end in the same empty list, which captureScreens()
    // turns into a single try at "primary".
    if (const auto identifier = DeviceScreen::deviceTypeIdentifier(udid))
        if (const auto bundle = DeviceScreen::deviceTypeBundle(identifier, std::nullopt))
            return DeviceScreen::screens(*bundle);
    return {};
}

std::optional<Capture> capture(const std::string& udid, const std::filesystem::path& folder,
                               const std::function<void(const std::vector<DeviceScreen>&)>& screensFound) {
    const auto screens = screensOf(udid);
    // Runs on the calling thread, so the first picture waits until the callback returns. It is
    // called for an empty list too.
    if (screensFound)
        screensFound(screens);
    return captureScreens(udid, folder, screens);
}

std::optional<Capture> captureScreens(const std::string& udid, const std::filesystem::path& folder,
                                      const std::vector<DeviceScreen>& screens) {
    std::vector<std::string> names;
    for (const auto& screen : screens)
        names.push_back(screen.name);
    // Without known displays one picture is still tried. No candidate matches this name, so its
    // result has no screen and a screenCount of 0.
    if (names.empty())
        names.push_back("primary");

    std::vector<Capture> results;
    for (const auto& name : names) {
        // A fresh UUID for each picture keeps captures that run at the same time in one folder
        // from writing over each other.
        const auto file = folder / (".capture-" + platform::makeUUID() + ".png");
        if (runProcess(commandtext::xcrun(),
                       {"simctl", "io", udid, "screenshot", "--display=" + name, file.string()})) {
            // Read once: decoded for the picture, and kept as the PNG the tool wrote of it.
            const QByteArray bytes = readPictureFile(file);
            QImage bitmap;
            if (bitmap.loadFromData(bytes)) {
                std::optional<DeviceScreen> screen;
                for (const auto& candidate : screens)
                    if (candidate.name == name) {
                        screen = candidate;
                        break;
                    }
                // Worked out before the next statement moves the bitmap away; a moved-from image
                // can no longer be examined.
                const bool blank = isBlank(bitmap);
                // The decoder goes by content and may accept other formats, so the bytes are kept
                // only when they carry the PNG signature. An empty array tells the caller that
                // there is no PNG to save as it is.
                results.push_back({std::move(bitmap), std::move(screen), screens.size(), blank,
                                   isPNG(bytes) ? bytes : QByteArray()});
            }
        }
        // Reached after failures as well, so a partly written file doesn't stay behind. The error
        // is ignored because the tool may not have made a file at all.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    // Points into results, which must not grow while this is in use.
    const Capture* best = nullptr;
    for (const auto& result : results) {
        if (result.blank)
            continue;
        // Widened before multiplying so the area can't overflow an int. The comparison is strict,
        // so of two equally large pictures the earlier display wins; 1000 x 2000 (2,000,000) beats
        // 800 x 600 (480,000) in either order.
        const auto area = static_cast<long long>(result.bitmap.width()) * result.bitmap.height();
        if (best == nullptr || area > static_cast<long long>(best->bitmap.width()) * best->bitmap.height())
            best = &result;
    }
    if (best != nullptr)
        return *best;
    // Every picture was blank here. The first is still answered, with its blank flag set, so the
    // caller can tell this from a capture that gave no picture.
    if (!results.empty())
        return results.front();
    return std::nullopt;
}

std::optional<DeviceScreen> probeScreen(const std::string& udid) {
    const auto result = capture(udid, platform::userTemporaryDirectory());
    if (!result)
        return std::nullopt;
    // Also empty when a picture was taken but no known display matched it.
    return result->screen;
}

bool isBlank(const QImage& bitmap) {
    if (bitmap.isNull())
        return false;
    // The pictures of the tool read as 32-bit ARGB: looked at in place, row by row, so that the
    // usual answer (the first pixel is bright) costs nothing.
    const auto format = bitmap.format();
    if (format == QImage::Format_ARGB32 || format == QImage::Format_RGB32 ||
        format == QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < bitmap.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
            for (int x = 0; x < bitmap.width(); ++x) {
                // Colours are compared after premultiplying, so bright but nearly transparent
                // pixels count as dark: white with alpha 2 becomes 2, 2, 2 and stays within the
                // limit of 3.
                const QRgb pixel = format == QImage::Format_ARGB32  ? qPremultiply(line[x])
                                   : format == QImage::Format_RGB32 ? (line[x] | 0xff000000u)
                                                                    : line[x];
                if (qRed(pixel) > 3 || qGreen(pixel) > 3 || qBlue(pixel) > 3)
                    return false;
            }
        }
        return true;
    }
    // Other formats are converted to four bytes a pixel in the order red, green, blue, alpha,
    // which is what the offsets below rely on.
    const QImage pixels = bitmap.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            const auto* pixel = line + 4 * x;
            if (pixel[0] > 3 || pixel[1] > 3 || pixel[2] > 3)
                return false;
        }
    }
    return true;
}

std::filesystem::path fileURL(const std::string& deviceName, std::chrono::system_clock::time_point date,
                              const std::filesystem::path& folder) {
    const std::string base = "Screenshot " + sanitizedDeviceName(deviceName) + " " + timestamp(date);
    auto candidate = folder / (base + ".png");
    std::error_code error;
    // The name is looked up but not reserved: it is free until the caller writes the file. A
    // dangling link counts as taken because symlink_status doesn't follow it.
    for (int k = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++k)
        candidate = folder / (base + " " + std::to_string(k) + ".png");
    return candidate;
}

std::string sanitizedDeviceName(const std::string& name) {
    std::string cleaned = name;
    for (auto& c : cleaned)
        if (c == '/' || c == ':' || c == '\\')
            c = '-';
    // Tested after the replacements, so "/" gives "-" and not "Device". Other names keep their
    // outer spaces.
    if (cleaned.find_first_not_of(" \t") == std::string::npos)
        return "Device";
    return cleaned;
}

std::string timestamp(std::chrono::system_clock::time_point date) {
    const std::time_t time = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // Fills the caller's own struct, where localtime would share one between threads.
    localtime_r(&time, &local);
    char text[40];
    // The text has 10 + 4 + 8 = 22 characters, well within the buffer. Dots part the hours,
    // minutes and seconds because the text goes into a file name.
    std::strftime(text, sizeof text, "%d.%m.%Y at %H.%M.%S", &local);
    return text;
}

} // namespace Screenshots
