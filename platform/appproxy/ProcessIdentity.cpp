// Finding the process behind a flow through the kernel's own tables in /proc.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "platform/appproxy/NetworkExtension.h"

namespace appproxy {

namespace {

std::optional<std::uint64_t> startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields after it start past the last ')'.
    auto end = text.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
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
    for (int word = 0; word < 4; ++word) {
        std::uint32_t raw;
        std::memcpy(&raw, bytes.data() + 4 * word, 4);
        std::snprintf(text, sizeof text, "%08X", raw);
        out += text;
    }
    std::snprintf(text, sizeof text, ":%04X", endpoint.port());
    return out + text;
}

std::optional<unsigned long> socketInode(const asio::ip::tcp::endpoint& local,
                                         const asio::ip::tcp::endpoint& remote) {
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
        if (localText == wantLocal && remoteText == wantRemote && inode != 0)
            return inode;
    }
    return std::nullopt;
}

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
        if (*end == '\0' && pid > 0 && pid != self)
            pids.push_back(pid);
    }
    closedir(proc);
    // Newest processes first: the client of a new connection has usually just started.
    std::sort(pids.rbegin(), pids.rend());
    for (long pid : pids) {
        auto fdFolder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (fds == nullptr)
            continue;
        bool found = false;
        while (auto* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            std::array<char, 64> target{};
            auto length = readlink((fdFolder + "/" + fd->d_name).c_str(), target.data(), target.size() - 1);
            if (length > 0 && wanted == std::string(target.data(), static_cast<std::size_t>(length))) {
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
    if (startTimeOf(token.pid) != token.startTime)
        return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(token.pid) + "/exe", error);
    // Checked again after reading: the id may have been reused in between.
    if (error || startTimeOf(token.pid) != token.startTime)
        return std::nullopt;
    return path;
}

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
