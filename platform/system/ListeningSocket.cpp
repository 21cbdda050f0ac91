#include "platform/system/ListeningSocket.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"

namespace platform {

namespace {

// The process id in `entry` when it is a temporary name that listenUnixSocket makes for `name`:
// `name` "." <pid> "-" <n> ".new".
std::optional<pid_t> temporaryNameOwner(std::string_view entry, const std::string& name) {
    constexpr std::string_view suffix = ".new";
    if (!entry.starts_with(name + ".") || !entry.ends_with(suffix))
        return std::nullopt;
    const auto middle = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - suffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size() || dash > 9)
        return std::nullopt;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return std::nullopt;
    pid_t pid = 0;
    for (const char digit : middle.substr(0, dash))
        pid = pid * 10 + (digit - '0');
    return pid;
}

} // namespace

void removeLeftTemporaryNames(int folder, const std::string& name) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    const uid_t user = ::geteuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(entries)) {
        const auto owner = temporaryNameOwner(entry->d_name, name);
        // Our own process's names may be in the middle of a bind on another thread.
        if (!owner || *owner == self || *owner <= 0)
            continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(status.st_mode) || status.st_uid != user)
            continue;
        // A live process may still be about to rename it into place.
        if (::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

int listenUnixSocket(int folder, const std::string& name, mode_t mode, int backlog, int flags) {
    static std::atomic<unsigned> made{0};
    const std::string temporary =
        name + "." + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)) + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
    removeLeftTemporaryNames(folder, name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    if (fd < 0)
        return -1;
    // The file takes its mode from the socket's own (less the umask), so it never exists with a
    // wider one; it is set on the file too, before anyone can find it.
    if (::fchmod(fd, mode) != 0 || UnixSocketAddress(folder, temporary).bind(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (::fchmodat(folder, temporary.c_str(), mode, 0) != 0 || ::listen(fd, backlog) != 0 ||
        ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace platform
