#pragma once

// A program of another user (nobody) listening on a Unix socket, for tests run as root: a child
// process that gives up root, makes "mcp.sock" in a folder of its own and answers every read of
// every connection with one reply line, until it is ended with the listener.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

class OtherUserListener {
public:
    static constexpr uid_t otherUser = 65534;
    // What the listener answers.
    static constexpr const char* reply = R"({"jsonrpc":"2.0","id":1,"result":{"from":"another user"}})"
                                         "\n";

    // Listens in `parent`/other, a folder made for the other user; `parent` must let every user
    // pass (testsupport::ReachableFolder).
    explicit OtherUserListener(const std::filesystem::path& parent)
        : folder_(parent / "other") {
        std::filesystem::create_directory(folder_);
        if (::chown(folder_.c_str(), otherUser, otherUser) != 0) {
            ADD_FAILURE() << "the folder stays root's: " << std::strerror(errno);
            return;
        }
        // Everything the child uses is made here: after the fork it only makes system calls.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = socketPath().string();
        if (path.size() >= sizeof(address.sun_path)) {
            ADD_FAILURE() << "socket path too long: " << path;
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            serve(address, ready[1]);
        }
        ::close(ready[1]);
        pollfd entry{ready[0], POLLIN, 0};
        char byte = 0;
        listening_ = ::poll(&entry, 1, 60000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUserListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherUserListener(const OtherUserListener&) = delete;
    OtherUserListener& operator=(const OtherUserListener&) = delete;

    bool listening() const { return listening_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socketPath() const { return folder_ / "mcp.sock"; }

private:
    [[noreturn]] static void serve(const sockaddr_un& address, int ready) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(otherUser, otherUser, otherUser) != 0 ||
            ::setresuid(otherUser, otherUser, otherUser) != 0)
            ::_exit(2);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 8) != 0)
            ::_exit(3);
        (void)!::write(ready, "r", 1);
        ::close(ready);
        char buffer[65536];
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            while (::read(fd, buffer, sizeof(buffer)) > 0)
                (void)!::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    bool listening_ = false;
};
