#pragma once

#include <functional>
#include <string>

namespace netexttest {

// A network namespace of the test's own, joined to this one by a veth pair: the remote hosts of
// the extension's tests live there (loopback is never relayed). Removed again on destruction.
class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // Empty when namespaces can't be made here, with the reason in `failure()`.
    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    const std::string& name() const { return name_; }
    // The namespace's address on the veth pair, and ours.
    const std::string& remoteAddress() const { return remote_; }
    const std::string& localAddress() const { return local_; }
    const std::string& localInterface() const { return hostSide_; }
    // The namespace's end of the veth pair: while it is down, what we send there is lost.
    const std::string& remoteInterface() const { return peer_; }

    // Runs `make` with the calling thread inside the namespace (sockets it opens belong there).
    void inside(const std::function<void()>& make) const;

private:
    bool ready_ = false;
    std::string failure_;
    std::string name_;
    std::string hostSide_;
    std::string peer_;
    std::string remote_;
    std::string local_;
};

// Runs a shell command, answering its exit status.
int shell(const std::string& command);

} // namespace netexttest

#define REQUIRE_NAMESPACE(ns)                                                                                \
    if (!(ns).ready())                                                                                       \
    GTEST_SKIP() << "network namespaces are not available here: " << (ns).failure()
