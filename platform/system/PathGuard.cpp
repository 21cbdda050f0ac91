/*
 * Strips `depth` names off the end of the normalized path and accepts it only when the remaining
 * text equals the normalized folder.
 */
#include "platform/system/PathGuard.h"

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> pathBelow(const fs::path& folder, const fs::path& path, int depth) {
    if (folder.empty() || path.empty() || depth < 1)
        return std::nullopt;
    fs::path base = folder.lexically_normal();
    if (!base.has_filename() && base != base.root_path())
        base = base.parent_path(); // "/a/b/" is the folder "/a/b"
    const fs::path normal = path.lexically_normal();
    fs::path above = normal;
    for (int level = 0; level < depth; ++level) {
        // A trailing slash leaves an empty filename, so "/a/b/" is refused below "/a" while "/a/b"
        // passes.
        const std::string name = above.filename().string();
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
            return std::nullopt;
        above = above.parent_path();
    }
    if (above.native() != base.native())
        return std::nullopt;
    return normal;
}

} // namespace platform
