#include "extension/ProxyLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace netext {

// Lines go straight to the system log socket. glibc's own syslog() is not used: on a machine
// without /dev/log it closes a descriptor number it no longer owns, which can be a relay's socket.
ProxyLog::ProxyLog() = default;

ProxyLog& ProxyLog::shared() {
    static ProxyLog log;
    return log;
}

namespace {

void write(int priority, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    char line[1200];
    int length = std::snprintf(line, sizeof line, "<%d>%s com.corvantel.Tidewright[%d]: [proxy] %s",
                               LOG_USER | priority, stamp, static_cast<int>(getpid()), text);
    if (length <= 0)
        return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    sendto(fd, line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1), MSG_DONTWAIT,
           reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
}

} // namespace

void ProxyLog::debug(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(LOG_DEBUG, format, arguments);
    va_end(arguments);
}

void ProxyLog::error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(LOG_ERR, format, arguments);
    va_end(arguments);
}

} // namespace netext
