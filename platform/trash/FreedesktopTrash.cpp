#include "platform/trash/FreedesktopTrash.h"

#include <QFile>

namespace platform {

bool FreedesktopTrash::moveToTrash(const std::filesystem::path& item, std::string& error) {
    std::error_code status;
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, status))) {
        error = "The file “" + item.filename().string() + "” doesn’t exist.";
        return false;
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
