#pragma once

#include <filesystem>

namespace platform {

// Whether `path` names an item strictly below `folder` that is reached from it without leaving it:
// `path` is absolute and begins with `folder` (as written, or as it resolves), followed by at
// least one more component, none of which is empty, "." or "..", and none of the folders between
// `folder` and the item is a symbolic link (the item itself may be one: it is to be acted on as
// a link). Trailing slashes are ignored. For recovery code that must act only on paths its own
// job could have made, whatever a file read back names.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace platform
