#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>

#include "platform/tasks/Clock.h"

class QSocketNotifier;

// The reply output of one agent connection, served by the main thread's event loop: replies are
// appended to one buffer and written with non-blocking sends, so a batch of replies costs one
// send, a slow reader blocks nothing, and what the socket does not take yet is written when it
// reports write readiness. Main thread only; does not own the descriptor.
//
// A send that fails breaks the connection: the rest of that reply and every later one are dropped,
// so no reply is ever glued onto a truncated line. So does a backlog beyond `maximumBacklog`
// bytes that the socket refused: before the limit is applied, what waits is offered to the socket,
// so a burst of replies to a client that reads is never taken for a client that does not. So
// does a backlog of which the socket has taken nothing for `stallLimit` (timed on the shared
// clock): a peer that writes on without reading would otherwise wait for ever on a server that has
// stopped reading it; closed, it fails instead. Either way `onBroken` runs once, from within
// queue(), flush() or the stall timer's callback, and the owner closes the connection.
class ClientWriteQueue {
public:
    // ::send's shape; tests pass their own to inject interruptions and failures.
    using SendFunction = ssize_t (*)(int fd, const void* bytes, std::size_t size, int flags);
    static constexpr std::chrono::milliseconds defaultStallLimit{std::chrono::seconds(30)};

    ClientWriteQueue(int fd, std::size_t maximumBacklog, std::function<void()> onBroken,
                     SendFunction send = &::send, std::chrono::milliseconds stallLimit = defaultStallLimit);
    ~ClientWriteQueue();
    ClientWriteQueue(const ClientWriteQueue&) = delete;
    ClientWriteQueue& operator=(const ClientWriteQueue&) = delete;

    // Appends bytes (whole reply lines, line feeds included) to be written at the next flush().
    // Ignored once broken.
    void queue(std::string_view bytes);
    // Lets `write` append bytes to the queue directly (the same as queue() with what it appends).
    template <typename Write> void queueWith(Write&& write) {
        if (broken_)
            return;
        compact();
        noteQueued();
        write(buffer_);
        limitBacklog();
    }
    // Writes as much as the socket takes now, retrying interrupted sends; the rest waits for write
    // readiness. Never raises SIGPIPE.
    void flush();
    // Stops writing for good: nothing more is sent and write readiness is no longer watched.
    void stop();
    // Runs `onDrained` each time a flush has written everything that waited (from within flush()).
    void setOnDrained(std::function<void()> onDrained) { onDrained_ = std::move(onDrained); }

    bool isBroken() const { return broken_; }
    // Bytes queued and not yet sent.
    std::size_t backlog() const { return buffer_.size() - sent_; }

private:
    void compact();
    void limitBacklog();
    void breakConnection();
    void noteQueued();
    void watchStall();
    void stopWatchingStall();
    void checkStall();

    const int fd_;
    const std::size_t maximumBacklog_;
    std::function<void()> onBroken_;
    std::function<void()> onDrained_;
    const SendFunction send_;
    const std::chrono::milliseconds stallLimit_;
    std::string buffer_;
    std::size_t sent_ = 0;
    bool broken_ = false;
    std::unique_ptr<QSocketNotifier> writable_;
    // While the socket refuses what waits: when it last took a byte, and the timer that checks.
    tasks::Instant lastProgress_{};
    std::optional<std::uint64_t> stallTimer_;
    tasks::Clock* stallClock_ = nullptr;
};
