#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/trash/Trash.h"

namespace platform {

// The freedesktop.org Trash, by the exact bytes of the item's path (a name need not be UTF-8 and
// may hold any byte but "/"). An item on the home folder's file system goes to the home trash
// ($XDG_DATA_HOME/Trash); one on another file system goes to that file system's top-directory
// trash ($topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, otherwise
// $topdir/.Trash-$uid), so nothing is copied across file systems. The record
// "info/<name>.trashinfo" is created exclusively first, with the original path percent-encoded
// byte by byte (relative to $topdir in a top-directory trash), then the item is renamed into
// "files/<name>"; <name> is the item's own name, or that name with ".2", ".3"… when taken.
// Links are trashed as links; their targets are never touched.
class FreedesktopTrash : public Trash {
public:
    // Answers the top folder of the file system that holds `folder` when that is not the file
    // system of `homeTrash`, or nothing when both are one. The default compares device numbers.
    using VolumeTop = std::function<std::optional<std::filesystem::path>(
        const std::filesystem::path& folder, const std::filesystem::path& homeTrash)>;

    explicit FreedesktopTrash(VolumeTop volumeTop = {});

    bool moveToTrash(const std::filesystem::path& item, std::string& error) override;

    // The ".trashinfo" text of an item trashed from `path` at `deletionDate`: "Path=" holds every
    // byte outside the unreserved URI characters and "/" as %XX, so no name can add a line.
    static std::string infoRecord(const std::string& path, const std::string& deletionDate);

private:
    VolumeTop volumeTop_;
};

} // namespace platform
