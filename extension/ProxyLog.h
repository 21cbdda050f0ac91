#pragma once

#include <string>

namespace netext {

// The extension's only output besides relayed traffic: the system log, under the subsystem
// "com.corvantel.Tidewright" and the category "proxy". Lines carry the category in brackets,
// since syslog has no field of its own for it.
class ProxyLog {
public:
    static ProxyLog& shared();
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    ProxyLog();
};

} // namespace netext
