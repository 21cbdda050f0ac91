#pragma once

// The address of a Unix-domain socket at any path, shared by the servers and clients of our sockets
// (the agent socket, the network extension's control socket) and by the bridge tool, which includes
// this header on its own, so it stays plain C++ and POSIX.
//
// The platform's path field holds 104 bytes with the terminating zero; a path that fits is used as
// it is. A longer one is reached through its folder: the folder is opened (O_PATH) and the address
// names the socket "/proc/self/fd/<n>/<name>", which the kernel resolves through that descriptor
// exactly as it would the full path, for bind and connect alike. The file made by bind is the same
// file at the same full path. The folder stays open for the life of the address, so the address is
// made just before the call that uses it and dropped right after.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class UnixSocketAddress {
public:
    // The room of the platform's path field, terminating zero included.
    static constexpr std::size_t pathField = 104;

    // Forms the address of `path`. When it cannot be formed, valid() is false and error() tells
    // why: ENAMETOOLONG when even the short form does not fit (a file name of about 80 bytes),
    // or what opening the folder failed with (ENOENT when it does not exist).
    explicit UnixSocketAddress(std::string_view path) {
        address_.sun_family = AF_UNIX;
        if (path.size() < pathField) {
            place(path);
            return;
        }
        const auto slash = path.rfind('/');
        const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name.empty() || slash == 0 || slash == std::string_view::npos) {
            // A relative path's folder is the working folder, and "/x" is never this long.
            error_ = ENAMETOOLONG;
            return;
        }
        const std::string folder(path.substr(0, slash));
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) {
            error_ = errno;
            return;
        }
        const auto shortForm = "/proc/self/fd/" + std::to_string(folder_) + "/" + std::string(name);
        if (shortForm.size() >= pathField) {
            error_ = ENAMETOOLONG;
            return;
        }
        place(shortForm);
    }
    // The address of `name` inside the folder open on `folder` (an O_PATH descriptor will do),
    // always in the short form: bound or reached there whatever the folder's path now leads to.
    // The descriptor stays the caller's and must stay open while the address is used.
    UnixSocketAddress(int folder, std::string_view name) {
        address_.sun_family = AF_UNIX;
        const auto shortForm = "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(name);
        if (folder < 0 || name.empty() || name.find('/') != std::string_view::npos)
            error_ = EINVAL;
        else if (shortForm.size() >= pathField)
            error_ = ENAMETOOLONG;
        else
            place(shortForm);
    }
    ~UnixSocketAddress() {
        if (folder_ >= 0)
            ::close(folder_);
    }
    UnixSocketAddress(const UnixSocketAddress&) = delete;
    UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

    bool valid() const { return error_ == 0; }
    int error() const { return error_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    // The platform's address length: the family and the 104-byte path field.
    static socklen_t size() { return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathField); }

    // bind(2) and connect(2) to this address, retrying interrupted connects; -1 with errno set
    // (to error() when the address could not be formed).
    int bind(int fd) const { return valid() ? ::bind(fd, get(), size()) : fail(); }
    int connect(int fd) const {
        if (!valid())
            return fail();
        int status;
        do
            status = ::connect(fd, get(), size());
        while (status != 0 && errno == EINTR);
        return status;
    }

private:
    void place(std::string_view text) {
        std::memcpy(address_.sun_path, text.data(), text.size());
        address_.sun_path[text.size()] = '\0';
    }
    int fail() const {
        errno = error_;
        return -1;
    }

    sockaddr_un address_{};
    int folder_ = -1;
    int error_ = 0;
};
