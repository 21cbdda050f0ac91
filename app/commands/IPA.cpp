/*
 * Turns an .ipa archive into an installed app by way of a temporary folder. Both install functions
 * go through unpackAndInstall, which runs the current unpacker, lets payloadApp pick the bundle,
 * checks where that bundle resolves and hands it to the caller's install step. appInfo supplies
 * the name and identifier for the Outcome, and isSimulatorBuild decides whether a simulator
 * install may go ahead. The unpacker is shared by the whole process, so a replacement must be in
 * place before an install starts.
 */
#include "app/commands/IPA.h"

#include <algorithm>
#include <functional>

#include <sys/stat.h>

#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"

namespace IPA {

namespace {

std::string lowercased(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<platform::PlistValue::Dictionary> info(const std::filesystem::path& bundle) {
    auto value = platform::readPlistFile(bundle / "Info.plist");
    if (!value || !value->dictionary())
        return std::nullopt;
    // Returned as a copy, since the dictionary pointer leads into the local value that dies here.
    return *value->dictionary();
}

bool unpackWithDitto(const std::filesystem::path& ipa, const std::filesystem::path& folder) {
    return runProcess(platform::toolPath(platform::Tool::ditto), {"-x", "-k", ipa.string(), folder.string()})
        .has_value();
}

Unpacker& currentUnpacker() {
    // Held in a function-local static, so it is built on first use and setUnpacker can assign
    // through the returned reference.
    static Unpacker unpacker = unpackWithDitto;
    return unpacker;
}

// Unpacks `ipa`, runs `install` on its app bundle and removes the temporary folder whatever
// happened. `simulatorOnly` answers notForSimulator for a device build.
std::optional<Outcome> unpackAndInstall(const std::filesystem::path& ipa, bool simulatorOnly,
                                        const std::function<bool(const std::filesystem::path&)>& install) {
    // Only a regular file is unpacked: the unpacker would wait for good on a FIFO named *.ipa and
    // read a device without end.
    struct stat info {};
    // stat follows links, so a symbolic link to a regular file passes this test.
    if (::stat(ipa.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::filesystem::path folder;
    try {
        folder = platform::temporaryPath("moorage-ipa-");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Stays empty unless a usable bundle is found, which keeps "nothing to install" apart from
    // Outcome::failed, where the install step itself returned false.
    std::optional<Outcome> result;
    // The archive comes from outside: ditto refuses entries that would land outside the folder,
    // and the bundle found must resolve inside it too, so a "Payload" link can't hand us a
    // bundle that lives elsewhere.
    if (currentUnpacker()(ipa, folder)) {
        auto app = payloadApp(folder);
        // The added slash keeps a sibling out: with folder /tmp/a, a bundle at /tmp/ab/X.app
        // starts with "/tmp/a" but not with "/tmp/a/". Both sides are resolved first, so links in
        // the temporary path itself don't cause a mismatch.
        if (app && resolvedPath(*app).rfind(resolvedPath(folder) + "/", 0) != 0)
            app.reset();
        if (app) {
            const auto details = appInfo(*app);
            // Tested before install is called, so a device build never reaches the simulator.
            if (simulatorOnly && !isSimulatorBuild(*app))
                result = Outcome::notForSimulator(details.name);
            else if (install(*app))
                result = Outcome::installed(details.name, details.bundleID);
            else
                result = Outcome::failed(details.name);
        }
    }
    // The error_code overload doesn't throw on a file system error, so a failed cleanup can't
    // replace the result.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

} // namespace

void setUnpacker(Unpacker unpacker) {
    currentUnpacker() = unpacker ? std::move(unpacker) : Unpacker(unpackWithDitto);
}

std::optional<Outcome> installOnSimulator(const std::filesystem::path& ipa, const std::string& udid) {
    return unpackAndInstall(
        ipa, true, [&](const std::filesystem::path& app) { return DeviceTools::install(app, udid); });
}

std::optional<Outcome> installOnDevice(const std::filesystem::path& ipa, const std::string& deviceID) {
    // Passing false skips the platform test, so a simulator build is left for the device install
    // to accept or refuse.
    return unpackAndInstall(ipa, false, [&](const std::filesystem::path& app) {
        return PhysicalDeviceTools::install(app, deviceID);
    });
}

std::optional<std::filesystem::path> payloadApp(const std::filesystem::path& folder) {
    std::error_code error;
    // A missing or unreadable "Payload" sets error here instead of throwing.
    std::filesystem::directory_iterator it(folder / "Payload", error);
    if (error)
        return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;
        // Directory order is unspecified, so with several bundles the one picked is whichever the
        // iterator yields first.
        const auto& path = it->path();
        if (lowercased(path.extension().string()) == ".app" && !isSymbolicLink(path))
            return path;
    }
    return std::nullopt;
}

AppInfo appInfo(const std::filesystem::path& bundle) {
    AppInfo result;
    // The fallback name, "Foo" for Foo.app, kept when the property list gives no text for either
    // name key.
    result.name = bundle.stem().string();
    auto dictionary = info(bundle);
    if (!dictionary)
        return result;
    if (auto it = dictionary->find("CFBundleDisplayName"); it != dictionary->end() && it->second.string())
        result.name = *it->second.string();
    else if (auto name = dictionary->find("CFBundleName"); name != dictionary->end() && name->second.string())
        result.name = *name->second.string();
    if (auto it = dictionary->find("CFBundleIdentifier"); it != dictionary->end() && it->second.string())
        result.bundleID = *it->second.string();
    return result;
}

// Without a readable dictionary the answer is false, so installOnSimulator reports notForSimulator
// for such a bundle.
bool isSimulatorBuild(const std::filesystem::path& bundle) {
    auto dictionary = info(bundle);
    if (!dictionary)
        return false;
    if (auto it = dictionary->find("CFBundleSupportedPlatforms");
        it != dictionary->end() && it->second.array()) {
        const auto& platforms = *it->second.array();
        // A list holding anything but texts counts as empty.
        const bool allTexts =
            std::all_of(platforms.begin(), platforms.end(),
                        [](const platform::PlistValue& value) { return value.string() != nullptr; });
        if (allTexts)
            for (const auto& platformName : platforms)
                if (lowercased(*platformName.string()).find("simulator") != std::string::npos)
                    return true;
    }
    // Also reached when the list above names no simulator, so either key alone is enough:
    // "iphonesimulator" here gives true even beside a list of "iPhoneOS".
    if (auto it = dictionary->find("DTPlatformName"); it != dictionary->end() && it->second.string())
        return lowercased(*it->second.string()).find("simulator") != std::string::npos;
    return false;
}

} // namespace IPA
