#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Installs .ipa files: unpacks the archive into a fresh temporary folder, finds the app bundle in
// its "Payload" folder, reads the app's name and identifier and installs the bundle on a booted
// simulator (simulator builds only) or a connected device. The temporary folder is removed on
// every path. Blocks on child processes; call from background work.
namespace IPA {

struct Outcome {
    enum class Case { installed, notForSimulator, failed };
    Case kind = Case::failed;
    std::string name;
    std::optional<std::string> bundleID; // installed only

    static Outcome installed(std::string name, std::optional<std::string> bundleID) {
        return {Case::installed, std::move(name), std::move(bundleID)};
    }
    static Outcome notForSimulator(std::string name) {
        return {Case::notForSimulator, std::move(name), std::nullopt};
    }
    static Outcome failed(std::string name) { return {Case::failed, std::move(name), std::nullopt}; }
    bool operator==(const Outcome&) const = default;
};

struct AppInfo {
    std::string name;
    std::optional<std::string> bundleID;
    bool operator==(const AppInfo&) const = default;
};

// Unpacks the archive `ipa` into `folder`, creating it; true on success. The default runs the
// ditto tool, which refuses entries that would land outside the folder.
using Unpacker = std::function<bool(const std::filesystem::path& ipa, const std::filesystem::path& folder)>;
// Replaces the unpacker; an empty one puts ditto back. Tests use it to hand the installer what a
// faulty unpacker could leave behind, so that the installer's own check is seen to hold. Not to
// be called while an install runs.
void setUnpacker(Unpacker unpacker);

// Nothing when the archive could not be unpacked (also when an entry would land outside the
// unpacking folder) or holds no app bundle.
std::optional<Outcome> installOnSimulator(const std::filesystem::path& ipa, const std::string& udid);
std::optional<Outcome> installOnDevice(const std::filesystem::path& ipa, const std::string& deviceID);

AppInfo appInfo(const std::filesystem::path& bundle);
// The first entry of "Payload" whose extension is "app" in any case and that is no symbolic link.
std::optional<std::filesystem::path> payloadApp(const std::filesystem::path& folder);
bool isSimulatorBuild(const std::filesystem::path& bundle);

} // namespace IPA
