// Finding the process behind a flow through the kernel's own tables in /proc.

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/appproxy/NetworkExtension.h"

namespace appproxy {

namespace {

// Finds the process at the client end of a TCP connection and, later, the executable of that
// process. The search goes from the endpoint pair to a socket inode, from the inode to a process
// holding a descriptor for it, and from that process to its start time; a step that finds nothing
// ends it with an empty result. The start time is what ties a token to one process, so it is
// compared again before a token's id is believed. The functions share no state, so lookups can run
// on several threads at once.
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields after it start past the last ')'.
    auto end = text.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    // Counting follows the stat line, where the process id is field 1 and the command name field
    // 2, so the first word read here is field 3. The loop ends with field 22, the start time, in
    // `field`.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

// "0100007F:1F90" style text of an endpoint as /proc/net/tcp prints it.
std::string procText(const asio::ip::tcp::endpoint& endpoint) {
    char text[64];
    auto address = endpoint.address();
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        std::uint32_t raw;
        std::memcpy(&raw, bytes.data(), 4);
        std::snprintf(text, sizeof text, "%08X:%04X", raw, endpoint.port());
        return text;
    }
    auto bytes = address.to_v6().to_bytes();
    std::string out;
    // An IPv6 address is printed as four separate native 32-bit words, so on a little-endian
    // machine ::1 ends in 01000000.
    for (int word = 0; word < 4; ++word) {
        std::uint32_t raw;
        std::memcpy(&raw, bytes.data() + 4 * word, 4);
        std::snprintf(text, sizeof text, "%08X", raw);
        out += text;
    }
    std::snprintf(text, sizeof text, ":%04X", endpoint.port());
    return out + text;
}

// The inode of the TCP socket from `local` to `remote`, asked of the kernel directly (sock_diag):
// one exact lookup, where /proc/net/tcp lists every socket of the machine.
std::optional<unsigned long> socketInodeByDiagnosis(const asio::ip::tcp::endpoint& local,
                                                    const asio::ip::tcp::endpoint& remote) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    auto& request = message.request;
    // The family of `local` decides for both ends; `remote` must have the same one, since to_v4()
    // and to_v6() throw on the other kind.
    bool v4 = local.address().is_v4();
    request.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // Ports go out in network byte order; `put` needs no such step because to_bytes() already
    // yields that order.
    request.id.idiag_sport = htons(local.port());
    request.id.idiag_dport = htons(remote.port());
    // The socket's cookie is not known here; these values tell the kernel not to compare it.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    auto put = [v4](std::uint32_t* into, const asio::ip::address& address) {
        if (v4) {
            auto bytes = address.to_v4().to_bytes();
            std::memcpy(into, bytes.data(), 4);
        } else {
            auto bytes = address.to_v6().to_bytes();
            std::memcpy(into, bytes.data(), 16);
        }
    };
    put(request.id.idiag_src, local.address());
    put(request.id.idiag_dst, remote.address());
    std::optional<unsigned long> inode;
    // A netlink message sent without a destination address goes to the kernel.
    if (send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        auto size = recv(fd, answer, sizeof answer, 0);
        // Only the first message counts: an error answer has another type and leaves `inode`
        // empty.
        for (auto* header = reinterpret_cast<nlmsghdr*>(answer); size > 0 && NLMSG_OK(header, size);
             header = NLMSG_NEXT(header, size)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                break;
            auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            // Inode 0 means that no file stands behind the socket any more, so no process could be
            // found by it.
            if (found->idiag_inode != 0)
                inode = found->idiag_inode;
            break;
        }
    }
    close(fd);
    return inode;
}

// Falls back to scanning the table whenever the direct question gives no inode, whatever the
// cause.
std::optional<unsigned long> socketInode(const asio::ip::tcp::endpoint& local,
                                         const asio::ip::tcp::endpoint& remote) {
    if (auto inode = socketInodeByDiagnosis(local, remote))
        return inode;
    std::ifstream table(local.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    auto wantLocal = procText(local);
    auto wantRemote = procText(remote);
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // A loopback connection has two rows with the ends swapped; the order picks the client's.
        // From port 40000 to 1080 that is local 0100007F:9C40, remote 0100007F:0438.
        if (localText == wantLocal && remoteText == wantRemote && inode != 0)
            return inode;
    }
    return std::nullopt;
}

// Compares each descriptor's link target with text such as "socket:[12345]". When several
// processes share the socket, the highest process id wins.
std::optional<pid_t> ownerOfInode(unsigned long inode) {
    auto wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    std::vector<long> pids;
    pid_t self = getpid();
    while (auto* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Names that are not wholly numeric, such as "self", are no processes. This process is
        // left out, so a connection it made itself has no owner here.
        if (*end == '\0' && pid > 0 && pid != self)
            pids.push_back(pid);
    }
    closedir(proc);
    // Newest processes first: the client of a new connection has usually just started.
    std::sort(pids.rbegin(), pids.rend());
    for (long pid : pids) {
        auto fdFolder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        // The process has ended or its descriptors may not be read; the search goes on with the
        // others.
        if (fds == nullptr)
            continue;
        bool found = false;
        int folder = dirfd(fds);
        while (auto* fd = readdir(fds)) {
            // Sockets are symbolic links; a kernel that knows the type lets others be passed over.
            if (fd->d_name[0] == '.' || (fd->d_type != DT_LNK && fd->d_type != DT_UNKNOWN))
                continue;
            // The longest wanted text, with a 20-digit inode, has 29 characters, so a target cut
            // off at 63 can't match by length, nor can the -1 of a failed read.
            std::array<char, 64> target{};
            auto length = readlinkat(folder, fd->d_name, target.data(), target.size() - 1);
            if (length == static_cast<ssize_t>(wanted.size()) &&
                std::memcmp(target.data(), wanted.data(), wanted.size()) == 0) {
                found = true;
                break;
            }
        }
        closedir(fds);
        if (found)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> executablePath(const AuditToken& token) {
    // An empty start time differs from every value, so a process that has gone fails this test
    // too.
    if (startTimeOf(token.pid) != token.startTime)
        return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(token.pid) + "/exe", error);
    // Checked again after reading: the id may have been reused in between.
    if (error || startTimeOf(token.pid) != token.startTime)
        return std::nullopt;
    return path;
}

// `client` must be the client's own end: it is matched as the socket's local address. The call
// blocks while it reads /proc, which is why ProxyHost runs it on its owner threads.
std::optional<AuditToken> ownerOfTCPConnection(const asio::ip::tcp::endpoint& client,
                                               const asio::ip::tcp::endpoint& server) {
    auto inode = socketInode(client, server);
    if (!inode)
        return std::nullopt;
    auto pid = ownerOfInode(*inode);
    if (!pid)
        return std::nullopt;
    auto start = startTimeOf(*pid);
    if (!start)
        return std::nullopt;
    return AuditToken{*pid, *start};
}

} // namespace appproxy
