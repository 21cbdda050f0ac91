/*
 * Builds a network namespace joined to the host by a veth pair, by running `ip` commands, and
 * removes it again. A failed set-up step leaves the object not ready, with a reason, instead of
 * throwing; once ready, inside() lets a caller open sockets on the far side.
 */
#include "tests/extension/NetworkNamespace.h"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace netexttest {

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetworkNamespace::NetworkNamespace() {
    auto pid = static_cast<unsigned>(getpid());
    name_ = "tdwx" + std::to_string(pid);
    hostSide_ = "tdwh" + std::to_string(pid);
    peer_ = "tdwp" + std::to_string(pid);
    const auto& peer = peer_;
    // Pid 12345 gives 10.149.95.: 100 + 12345 / 250 % 100 is 149, and 12345 % 250 is 95.
    auto subnet = "10." + std::to_string(100 + pid / 250 % 100) + "." + std::to_string(pid % 250) + ".";
    local_ = subnet + "1";
    remote_ = subnet + "2";
    if (geteuid() != 0) {
        failure_ = "the tests need root to make network namespaces";
        return;
    }
    auto quiet = " >/dev/null 2>&1";
    if (shell("ip netns add " + name_ + quiet) != 0) {
        failure_ = "'ip netns add' failed";
        return;
    }
    // The order matters: an interface has to exist before it gets an address, and `&&` stops at
    // the first failure.
    bool made =
        shell("ip link add " + hostSide_ + " type veth peer name " + peer + " netns " + name_ + quiet) == 0 &&
        shell("ip addr add " + local_ + "/24 dev " + hostSide_ + quiet) == 0 &&
        shell("ip link set " + hostSide_ + " up" + quiet) == 0 &&
        shell("ip -n " + name_ + " addr add " + remote_ + "/24 dev " + peer + quiet) == 0 &&
        shell("ip -n " + name_ + " link set " + peer + " up" + quiet) == 0 &&
        shell("ip -n " + name_ + " link set lo up" + quiet) == 0;
    if (!made) {
        failure_ = "the veth pair could not be set up";
        return;
    }
    ready_ = true;
}

// Runs after a failed set-up too; deleting what was never made just fails quietly.
NetworkNamespace::~NetworkNamespace() {
    shell("ip link del " + hostSide_ + " >/dev/null 2>&1");
    shell("ip netns del " + name_ + " >/dev/null 2>&1");
}

// setns moves only the calling thread, and sockets stay in the namespace they were opened in.
void NetworkNamespace::inside(const std::function<void()>& make) const {
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || there < 0 || setns(there, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter namespace " + name_);
    try {
        make();
    } catch (...) {
        setns(home, CLONE_NEWNET);
        close(home);
        close(there);
        throw;
    }
    setns(home, CLONE_NEWNET);
    close(home);
    close(there);
}

} // namespace netexttest
