#include "extension/ProxyLog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace netext {

ProxyLog::ProxyLog() {
    openlog("com.corvantel.Tidewright", LOG_PID | LOG_NDELAY, LOG_USER);
}

ProxyLog& ProxyLog::shared() {
    static ProxyLog log;
    return log;
}

namespace {
void write(int priority, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    syslog(priority, "[proxy] %s", text);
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
