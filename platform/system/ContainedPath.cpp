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

bool isInside(const std::string& item, const std::string& base) {
    if (base.empty() || base.front() != '/')
        return false;
    const std::string prefix = base == "/" ? base : base + "/";
    if (item.size() <= prefix.size() || item.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::vector<std::string> components;
    if (!splitComponents(item.substr(prefix.size()), components))
        return false;
    // Every folder on the way down must be a real folder; below a missing one there is nothing.
    std::string walked = base;
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        walked += (walked == "/" ? "" : "/") + components[index];
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0)
            return true;
        if (S_ISLNK(info.st_mode))
            return false;
    }
    return true;
}

} // namespace

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
    const auto item = withoutTrailingSlashes(path.string());
    if (item.find('\0') != std::string::npos)
        return false;
    const auto written = withoutTrailingSlashes(folder.string());
    if (isInside(item, written))
        return true;
    char resolved[PATH_MAX];
    if (::realpath(written.c_str(), resolved) == nullptr || written == resolved)
        return false;
    return isInside(item, resolved);
}

} // namespace platform
