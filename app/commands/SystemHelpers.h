#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/Defaults.h"
#include "platform/system/Home.h"

using platform::homeDirectory;

// The application's settings store.
inline platform::Defaults& defaults() {
    return platform::Defaults::shared();
}

// True when the process runs as a test host (the environment names a test configuration).
bool isRunningTests();

// The canonical path of `url`: existing ancestors resolved through links and "..", a missing
// tail appended verbatim.
std::string resolvedPath(const std::filesystem::path& url);

// Whether the storage cleaner and the snapshot restore may delete `url`: strictly inside the
// home folder's Library, the CocoaPods repositories folder or inside it, or an Xcode bundle
// directly in one of the two Applications folders. A link is judged by where it stands.
bool isSafeToDelete(const std::filesystem::path& url);

// Entries directly inside `folder` in listing order (hidden ones included); empty when it can't
// be listed.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder);

// Attribute probes that do not follow a symbolic link at the end of the path.
bool itemExists(const std::filesystem::path& url);
bool isSymbolicLink(const std::filesystem::path& url);

// The bundle identifier of an application or app bundle (Contents/Info.plist or Info.plist).
std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle);
