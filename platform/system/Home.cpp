#include "platform/system/Home.h"

#include <cstdlib>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/DataArea.h"
#include "platform/system/Environment.h"

namespace platform {

std::filesystem::path homeDirectory() {
    if (const auto home = environmentValue("HOME"); home && !home->empty())
        return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string makeUUID() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes)
        b = static_cast<unsigned char>(byte(generator));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0f];
    }
    return text;
}

bool isUUID(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::filesystem::path temporaryDirectory() {
    const auto tmp = environmentValue("TMPDIR");
    return tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
}

std::filesystem::path userTemporaryDirectory() {
    std::filesystem::path folder = temporaryDirectory() / ("tidewright-" + std::to_string(getuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot inspect " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0)
        throw std::runtime_error("temporary folder " + folder.string() + " is not private to this user");
    return folder;
}

namespace {

// `path` without the trailing slash that leaves it an empty last name ("/a/b/" is "/a/b").
std::filesystem::path withoutTrailingSlash(std::filesystem::path path) {
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// Whether `path` is `folder` or lies below it (both lexically normal).
bool isAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Opens `name` in `at` as a folder (O_PATH), never through a link when `noFollow`; with `make`
// a missing one is made (mode 0700). The descriptor, or -1 with errno set.
int openStep(int at, const char* name, bool noFollow, bool make) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    int fd = ::openat(at, name, flags);
    if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(at, name, flags);
    }
    return fd;
}

} // namespace

int openOwnFolder(const std::filesystem::path& folder, bool make, std::filesystem::path* refused) {
    const std::filesystem::path home = withoutTrailingSlash(homeDirectory().lexically_normal());
    const std::filesystem::path target = withoutTrailingSlash(folder.lexically_normal());
    // The data area and everything below it is ours all the way down: no step from the area on
    // may be a link, whether it is the folder asked for or one on the way to it.
    const std::filesystem::path area =
        withoutTrailingSlash(dataFolderPath(DataFolder::area).lexically_normal());
    const uid_t user = ::geteuid();
    const auto refuse = [refused](const std::filesystem::path& step, int error) {
        if (refused != nullptr)
            *refused = step;
        errno = error;
        return -1;
    };
    // Whether the folder open on `fd` is this user's; closes it when it is not.
    const auto owned = [user](int fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_uid == user)
            return true;
        ::close(fd);
        return false;
    };

    const std::filesystem::path below = target.lexically_relative(home);
    if (below.empty() || *below.begin() == ".." || *below.begin() == ".") {
        // Elsewhere: only the folder itself is checked, and never followed through a link.
        const int fd = openStep(AT_FDCWD, target.c_str(), true, make);
        if (fd < 0)
            return refuse(target, errno);
        return owned(fd) ? fd : refuse(target, EPERM);
    }

    // Walked one name at a time from the home folder, each opened in the one before, so the
    // folder answered is the one every step was checked on. Folders above the data area may be
    // links to folders of the user's own (a moved Library); from the area down none may be.
    int at = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return refuse(home, errno);
    std::filesystem::path reached = home;
    for (auto part = below.begin(); part != below.end(); ++part) {
        reached /= *part;
        const bool last = std::next(part) == below.end();
        const int fd = openStep(at, part->c_str(), last || isAtOrBelow(reached, area), make);
        const int error = errno;
        ::close(at);
        if (fd < 0)
            return refuse(reached, error);
        if (!owned(fd))
            return refuse(reached, EPERM);
        at = fd;
    }
    return at;
}

bool isOwnFolder(const std::filesystem::path& folder, bool make) {
    const int fd = openOwnFolder(folder, make, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::filesystem::path temporaryPath(const std::string& prefix, const std::string& suffix) {
    return userTemporaryDirectory() / (prefix + makeUUID() + suffix);
}

TemporaryItem::~TemporaryItem() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

} // namespace platform
