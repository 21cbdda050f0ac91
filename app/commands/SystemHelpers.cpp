/*
 * Resolves and compares paths to decide what may be deleted, and offers small probes of files and
 * bundles. The deletion check compares plain strings, so both sides first go through the same
 * normalization and link resolution. A candidate keeps its last component unresolved, because
 * deleting a link removes the link and not its target.
 */
#include "app/commands/SystemHelpers.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "platform/system/Environment.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"

bool isRunningTests() {
    return platform::environmentValue("XCTestConfigurationFilePath").has_value();
}

namespace {

// Works on the text alone: "/a/b/../c/" becomes "/a/c". The root keeps its slash.
std::string standardized(const std::filesystem::path& url) {
    auto path = url.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a" gives "/", the root gives itself, and a name without a slash gives an empty string;
// resolvedPath() relies on the last two to stop.
std::string parentPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The parent resolved, the last component kept as it stands.
std::string standingPath(const std::filesystem::path& url) {
    const auto path = standardized(url);
    return joined(resolvedPath(parentPath(path)), lastComponent(path));
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// realpath fails when any part is missing, so the parent is resolved instead and the last name put
// back. If only "/real" exists and "/link" points to it, "/link/x/y" becomes "/real/x/y".
std::string resolvedPath(const std::filesystem::path& url) {
    const auto path = standardized(url);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real)
        return real.get();
    const auto parent = parentPath(path);
    if (parent == path || parent.empty())
        return path;
    return joined(resolvedPath(parent), lastComponent(path));
}

std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) {
    // The first Info.plist that can be read decides. If it has no identifier, the other place
    // isn't tried.
    for (const auto& info : {bundle / "Contents" / "Info.plist", bundle / "Info.plist"}) {
        if (auto plist = platform::readPlistFile(info)) {
            if (const auto* id = plist->find("CFBundleIdentifier"); id != nullptr && id->string())
                return *id->string();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isSafeToDelete(const std::filesystem::path& url) {
    const auto candidate = standingPath(url);

    auto library = resolvedPath(homeDirectory() / "Library");
    // The closing slash keeps out Library itself, and also a neighbour such as "Library2" that
    // merely begins with the same letters.
    if (library.empty() || library.back() != '/')
        library += '/';
    if (startsWith(candidate, library))
        return true;

    // Here the folder itself is accepted too, so it is compared separately from its contents.
    const auto repos = standingPath(homeDirectory() / ".cocoapods/repos");
    if (candidate == repos || startsWith(candidate, repos + "/"))
        return true;

    // The parent must equal one of the two folders, so a bundle in a subfolder is refused.
    const auto parent = parentPath(candidate);
    if (parent != resolvedPath(platform::applicationsDirectory()) &&
        parent != resolvedPath(homeDirectory() / "Applications"))
        return false;
    const auto id = bundleIdentifier(url);
    return id && *id == "com.apple.dt.Xcode";
}

bool itemExists(const std::filesystem::path& url) {
    struct stat info {};
    // A link whose target is missing still exists by this test.
    return ::lstat(url.c_str(), &info) == 0;
}

bool isSymbolicLink(const std::filesystem::path& url) {
    struct stat info {};
    return ::lstat(url.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
