#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xcrun {

// One installed simulator runtime disk image, as `simctl runtime list -j` reports it.
struct RuntimeImage {
    std::string identifier;        // the image's UUID, which `simctl runtime delete` takes
    std::string runtimeIdentifier; // "com.apple.CoreSimulator.SimRuntime.iOS-18-2"
    std::string version;           // "18.2"
    std::string build;             // "22C150"
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> lastUsedAt;
    bool deletable = true;
};

// The runtime images installed in the home folder's CoreSimulator/Images (images.plist there).
// Until something is added or deleted, every runtime of the catalogue is installed, each with a
// UUID derived from its identifier, so a fresh home lists the same images on every call.
class RuntimeImages {
public:
    std::vector<RuntimeImage> images() const;
    // Replaces the whole list (tests shape it; the demo set keeps the default).
    void save(const std::vector<RuntimeImage>& images) const;
    // Removes the image with this UUID; false when there is none.
    bool remove(const std::string& identifier) const;
    // True when an image provides this runtime identifier.
    bool provides(const std::string& runtimeIdentifier) const;

    static std::filesystem::path file();
};

// An ISO 8601 text ("2024-05-01T10:11:12Z") of a moment, in UTC, whole seconds.
std::string isoDate(std::chrono::system_clock::time_point time);

} // namespace xcrun
