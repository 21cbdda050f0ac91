#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// What recovery may act on, read back from a journal that may be damaged, stale or written by
// hand: `path` in its lexically normal form when that lies exactly `depth` names below `folder`
// (each name neither empty, "." nor ".."), else nothing. Only the text is looked at, so ".." is
// resolved as text and never through a link; act on the answer, not on `path`, and check the items
// it reaches where a link in their place matters.
std::optional<std::filesystem::path> pathBelow(const std::filesystem::path& folder,
                                               const std::filesystem::path& path, int depth = 1);

} // namespace platform
