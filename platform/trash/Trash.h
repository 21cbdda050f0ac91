#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The user's Trash. On macOS the file manager's trash; here the freedesktop.org Trash layout
// (the home trash or a disk's own, each with its .trashinfo records).
class Trash {
public:
    virtual ~Trash() = default;
    // Moves `item` into the Trash. Answers true, or false with `error` holding a user-facing
    // description.
    virtual bool moveToTrash(const std::filesystem::path& item, std::string& error) = 0;
};

// The process-wide trash: the platform's, unless a test put another in place.
Trash& sharedTrash();
// Puts `trash` in place (null restores the platform's). The caller keeps ownership.
void setSharedTrash(Trash* trash);

} // namespace platform
