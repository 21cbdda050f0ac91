#include "platform/system/Home.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

int openOwnFolder(const std::filesystem::path& folder, bool make) {
    // The folders between the home folder and `folder`, the nearest to the home folder first (only
    // `folder` itself when it lies elsewhere).
    const std::filesystem::path home = homeDirectory().lexically_normal();
    const std::filesystem::path target = folder.lexically_normal();
    const std::filesystem::path below = target.lexically_relative(home);
    std::vector<std::filesystem::path> steps;
    if (below.empty() || *below.begin() == ".." || *below.begin() == ".") {
        steps.push_back(target);
    } else {
        std::filesystem::path at = home;
        for (const auto& part : below)
            steps.push_back(at /= part);
    }
    const uid_t user = ::geteuid();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        // The last step is never followed through a link; the ones before may be links to folders
        // of the user's own.
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
        int fd = ::open(steps[i].c_str(), flags);
        if (fd < 0 && errno == ENOENT && make) {
            if (::mkdir(steps[i].c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
            fd = ::open(steps[i].c_str(), flags);
        }
        if (fd < 0)
            return -1;
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_uid != user) {
            ::close(fd);
            errno = EPERM;
            return -1;
        }
        if (last)
            return fd;
        ::close(fd);
    }
    return -1;
}

bool isOwnFolder(const std::filesystem::path& folder, bool make) {
    const int fd = openOwnFolder(folder, make);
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
