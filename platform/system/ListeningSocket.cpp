#include "platform/system/ListeningSocket.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/UnixSocketAddress.h"

namespace platform {

int listenUnixSocket(int folder, const std::string& name, mode_t mode, int backlog, int flags) {
    static std::atomic<unsigned> made{0};
    const std::string temporary =
        name + "." + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1)) + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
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
