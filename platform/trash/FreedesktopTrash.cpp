#include "platform/trash/FreedesktopTrash.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include "platform/system/Home.h"

namespace platform {

namespace {

// Qt looks at a link's target and refuses a link that leads nowhere, so a symbolic link is put
// into the home trash here: a ".trashinfo" record made exclusively under a free name, then the
// link itself renamed into "files" (recreated there when the trash is on another volume). Its
// target is never touched.
bool trashLink(const std::filesystem::path& link, const std::filesystem::path& data, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code status;
    const auto trash = data / "Trash";
    fs::create_directories(trash / "files", status);
    fs::create_directories(trash / "info", status);
    const auto absolute = fs::absolute(link, status).lexically_normal();
    const auto base = absolute.filename().string();
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const auto path = QUrl::toPercentEncoding(QString::fromStdString(absolute.string()), "/");
    const std::string record = "[Trash Info]\nPath=" + path.toStdString() + "\nDeletionDate=" + date + "\n";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto name = attempt == 0 ? base : base + "." + std::to_string(attempt + 1);
        const auto info = trash / "info" / (name + ".trashinfo");
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = "The Trash can’t be written: " + std::string(std::strerror(errno)) + ".";
            return false;
        }
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        ::close(fd);
        const auto target = trash / "files" / name;
        if (written && !fs::exists(fs::symlink_status(target, status))) {
            fs::rename(link, target, status);
            if (status == std::errc::cross_device_link) {
                status.clear();
                const auto leadsTo = fs::read_symlink(link, status);
                if (!status)
                    fs::create_symlink(leadsTo, target, status);
                if (!status)
                    fs::remove(link, status);
            }
            if (!status)
                return true;
            error = "“" + base + "” couldn’t be moved to the Trash: " + status.message() + ".";
        } else if (!written) {
            error = "The Trash can’t be written.";
        } else {
            fs::remove(info, status);
            continue;
        }
        fs::remove(info, status);
        return false;
    }
    error = "The Trash has too many items named “" + base + "”.";
    return false;
}

} // namespace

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
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(item, status)))
        return trashLink(item, data, error);
    QFile file(QString::fromStdString(item.string()));
    if (!file.moveToTrash()) {
        error = file.errorString().isEmpty() ? "The file couldn’t be moved to the Trash."
                                             : file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace platform
