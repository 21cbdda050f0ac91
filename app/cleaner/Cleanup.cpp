#include "app/cleaner/Cleanup.h"

#include <system_error>

#include "app/commands/SystemHelpers.h"

namespace fs = std::filesystem;

Cleanup& Cleanup::shared() {
    static Cleanup instance;
    return instance;
}

bool Cleanup::isInsideUserLibrary(const fs::path& url) {
    if (!itemExists(url))
        return false;
    auto path = url.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fs::path standardized(path);
    const auto standing =
        (fs::path(resolvedPath(standardized.parent_path())) / standardized.filename()).string();
    const auto library = resolvedPath(homeDirectory() / "Library") + "/";
    return standing.size() > library.size() && standing.compare(0, library.size(), library) == 0;
}

void Cleanup::deleteItem(const fs::path& url) {
    if (!itemExists(url))
        return;
    if (!isInsideUserLibrary(url))
        throw fs::filesystem_error("Permission denied", url,
                                   std::make_error_code(std::errc::permission_denied));
    fs::remove_all(url);
}
