#include "platform/trash/FreedesktopTrash.h"

#include <cstdlib>

#include <QFile>

#include "platform/system/Home.h"

namespace platform {

bool FreedesktopTrash::moveToTrash(const std::filesystem::path& item, std::string& error) {
    std::error_code status;
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, status))) {
        error = "The file “" + item.filename().string() + "” doesn’t exist.";
        return false;
    }
    // Qt makes the home trash but not the data folder it lives in, which a fresh account may lack.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path data = dataHome != nullptr && *dataHome == '/'
                                           ? std::filesystem::path(dataHome)
                                           : homeDirectory() / ".local" / "share";
    if (!std::filesystem::exists(data, status)) {
        std::filesystem::create_directories(data, status);
        std::filesystem::permissions(data, std::filesystem::perms::owner_all, status);
    }
    QFile file(QString::fromStdString(item.string()));
    if (!file.moveToTrash()) {
        error = file.errorString().isEmpty() ? "The file couldn’t be moved to the Trash."
                                             : file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace platform
