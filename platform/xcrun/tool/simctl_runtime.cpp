// simctl runtime list and delete: the installed runtime disk images (state/RuntimeImages.h).

#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/RuntimeImages.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// Takes the platform from the catalogue if it lists the runtime, else cuts it out of the
// identifier: what follows the last dot, up to the first dash. So
// com.apple.CoreSimulator.SimRuntime.iOS-17-2 gives iOS-17-2 and then iOS. Without a dot or a dash
// the respective cut is skipped.
std::string platformOf(const std::string& runtimeIdentifier) {
    for (const auto& runtime : runtimes())
        if (runtime.identifier == runtimeIdentifier)
            return runtime.platform;
    const auto dot = runtimeIdentifier.rfind('.');
    const auto last = dot == std::string::npos ? runtimeIdentifier : runtimeIdentifier.substr(dot + 1);
    return last.substr(0, last.find('-'));
}

// Both xrOS and visionOS map to one identifier. Any name not listed here, not just iOS, falls
// through to the iPhone one.
std::string platformIdentifier(const std::string& platform) {
    if (platform == "watchOS")
        return "com.apple.platform.watchsimulator";
    if (platform == "tvOS")
        return "com.apple.platform.appletvsimulator";
    if (platform == "xrOS" || platform == "visionOS")
        return "com.apple.platform.xrsimulator";
    return "com.apple.platform.iphonesimulator";
}

// The paths are composed from the image's fields, not looked up on disk. Platform iOS with build
// 21C62 gives the volume iOS_21C62, which the mount path and the bundle path share, so the two
// stay consistent.
nlohmann::json imageJSON(const RuntimeImage& image) {
    const auto platform = platformOf(image.runtimeIdentifier);
    const auto volume = platform + "_" + image.build;
    nlohmann::json record = {
        {"build", image.build},
        {"deletable", image.deletable},
        {"identifier", image.identifier},
        {"kind", "Disk Image"},
        {"mountPath", "/Library/Developer/CoreSimulator/Volumes/" + volume},
        {"path", "/Library/Developer/CoreSimulator/Images/" + image.identifier + ".dmg"},
        {"platformIdentifier", platformIdentifier(platform)},
        {"runtimeBundlePath", "/Library/Developer/CoreSimulator/Volumes/" + volume +
                                  "/Library/Developer/CoreSimulator/Profiles/Runtimes/" + platform +
                                  ".simruntime"},
        {"runtimeIdentifier", image.runtimeIdentifier},
        {"signatureState", "Verified"},
        {"sizeBytes", image.sizeBytes},
        {"state", "Ready"},
        {"version", image.version},
    };
    // For an image without a last use the key is absent rather than null.
    if (image.lastUsedAt)
        record["lastUsedAt"] = isoDate(*image.lastUsedAt);
    return record;
}

int list(const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    const auto images = RuntimeImages().images();
    if (options.has("-j") || options.has("--json")) {
        // Starting from an explicit object makes an empty list print as {} instead of null.
        nlohmann::json all = nlohmann::json::object();
        // Keyed by identifier, so the JSON comes out sorted by identifier, while the text form
        // below keeps the store's order.
        for (const auto& image : images)
            all[image.identifier] = imageJSON(image);
        std::cout << all.dump(2) << '\n';
        return 0;
    }
    std::cout << "== Disk Images ==\n";
    for (const auto& image : images)
        std::cout << platformOf(image.runtimeIdentifier) << ' ' << image.version << " (" << image.build
                  << ") - " << image.identifier << " (Ready)\n";
    std::cout << "\nTotal Disk Images: " << images.size() << '\n';
    return 0;
}

int remove(const Arguments& rest) {
    const auto options = parseOptions(rest, {});
    if (options.positionals.size() != 1)
        throw Failure("Usage: simctl runtime delete <identifier>", 64);
    const auto& identifier = options.positionals[0];
    RuntimeImages store;
    // Only an exact identifier matches, and the deletable flag is checked before the store is
    // asked to remove anything.
    for (const auto& image : store.images()) {
        if (image.identifier != identifier)
            continue;
        if (!image.deletable)
            throw Failure("The runtime " + identifier + " cannot be deleted: it is part of Xcode.", 1);
        store.remove(identifier);
        // Returning at once means the loop does not step on after the store has changed.
        return 0;
    }
    // Reached only when no image matched, since a match either throws or returns.
    throw Failure("No runtime disk image found matching " + identifier, 1);
}

const VerbGroup verbs{
    {{"simctl", "runtime", "list"}, list, "simctl runtime list [-j]"},
    {{"simctl", "runtime", "delete"}, remove, "simctl runtime delete <identifier>"},
};

} // namespace

} // namespace xcrun
