#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Whether `path` names an item strictly below `folder` that is reached from it without leaving it:
// `path` is absolute and begins with `folder` (as written, or as it resolves), followed by at
// least one more component, none of which is empty, "." or "..", and none of the folders between
// `folder` and the item is a symbolic link (the item itself may be one: it is to be acted on as
// a link). Trailing slashes are ignored. For recovery code that must act only on paths its own
// job could have made, whatever a file read back names.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// `path` without trailing slashes when it is inside `folder` as `isInsideFolder` says and lies
// exactly `depth` names below it, else nothing. Act on the answer, and check the item it names
// where a link in its place matters.
std::optional<std::filesystem::path> pathBelow(const std::filesystem::path& folder,
                                               const std::filesystem::path& path, int depth = 1);

} // namespace platform
