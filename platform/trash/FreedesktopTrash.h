#pragma once

#include "platform/trash/Trash.h"

namespace platform {

// The freedesktop.org Trash through QFile::moveToTrash: the item goes to the home trash's
// "files" folder with a "info/<name>.trashinfo" record of its original path and deletion date.
class FreedesktopTrash : public Trash {
public:
    bool moveToTrash(const std::filesystem::path& item, std::string& error) override;
};

} // namespace platform
