#include "platform/system/ContainedPath.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The components of `relative` ("a/b/c"), nothing when one is empty, "." or "..".
bool splitComponents(const std::string& relative, std::vector<std::string>& components) {
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        auto component = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        components.push_back(std::move(component));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// How many names `item` lies below `base`, or 0 when it is not inside it as `isInsideFolder` says.
std::size_t depthInside(const std::string& item, const std::string& base) {
    if (base.empty() || base.front() != '/')
        return 0;
    const std::string prefix = base == "/" ? base : base + "/";
    if (item.size() <= prefix.size() || item.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::vector<std::string> components;
    if (!splitComponents(item.substr(prefix.size()), components))
        return 0;
    // Every folder on the way down must be a real folder; below a missing one there is nothing.
    std::string walked = base;
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        walked += (walked == "/" ? "" : "/") + components[index];
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0)
            break;
        if (S_ISLNK(info.st_mode))
            return 0;
    }
    return components.size();
}

// How many names `path` lies below `folder` (as written, or as it resolves), 0 when not inside it.
std::size_t depthInsideFolder(const std::string& item, const fs::path& folder) {
    if (item.find('\0') != std::string::npos)
        return 0;
    const auto written = withoutTrailingSlashes(folder.string());
    if (const auto depth = depthInside(item, written); depth > 0)
        return depth;
    char resolved[PATH_MAX];
    if (::realpath(written.c_str(), resolved) == nullptr || written == resolved)
        return 0;
    return depthInside(item, resolved);
}

} // namespace

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
    return depthInsideFolder(withoutTrailingSlashes(path.string()), folder) > 0;
}

std::optional<fs::path> pathBelow(const fs::path& folder, const fs::path& path, int depth) {
    const auto item = withoutTrailingSlashes(path.string());
    if (depth < 1 || depthInsideFolder(item, folder) != static_cast<std::size_t>(depth))
        return std::nullopt;
    return fs::path(item);
}

} // namespace platform
