#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// The serial write queue of one agent connection: its own thread writes the queued replies in
// order and finally closes the descriptor, so a slow reader blocks only its own replies and the
// descriptor is never closed (and so never reused) while a write to it is pending.
//
// A write that fails or cannot finish breaks the connection: the rest of that reply and every
// later one are dropped, so no reply is ever glued onto a truncated line, and the socket is shut
// down so that its reader sees the end and closes the client.
class ClientWriteQueue {
public:
    // Takes over `fd` for writing and closing.
    static std::shared_ptr<ClientWriteQueue> start(int fd);

    // Queues `bytes` (a whole reply line, line feed included). Ignored after closeAfterWrites().
    void send(std::string bytes);
    // Closes the descriptor once every reply queued before has been written; the thread then ends.
    void closeAfterWrites();

    // Writes all of `bytes`, retrying interrupted writes; false when a write fails or writes
    // nothing. Never raises SIGPIPE.
    static bool writeAll(const std::string& bytes, int fd);

private:
    explicit ClientWriteQueue(int fd)
        : fd_(fd) {}
    void run();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> pending_;
    bool finishing_ = false;
    bool broken_ = false;
};
