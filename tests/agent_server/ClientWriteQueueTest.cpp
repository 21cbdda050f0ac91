#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "app/agent_server/ClientWriteQueue.h"
#include "tests/support/TestSupport.h"

namespace {

// A real socket pair; the queue writes to `server`, the test reads `client`.
struct Pair {
    int server = -1, client = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = fds[0];
        client = fds[1];
    }
    ~Pair() {
        ::close(server);
        if (client >= 0)
            ::close(client);
    }
    // Everything the queue wrote, once the server side is shut down.
    std::string received() {
        ::shutdown(server, SHUT_WR);
        std::string bytes;
        char chunk[4096];
        for (;;) {
            const auto count = ::read(client, chunk, sizeof(chunk));
            if (count <= 0)
                return bytes;
            bytes.append(chunk, static_cast<std::size_t>(count));
        }
    }
};

// The system's send, interrupted before every other call and taking at most 5 bytes a call, as a
// signal arriving during a write and a busy socket would make it.
int sendCalls = 0;
ssize_t interruptedSend(int fd, const void* bytes, std::size_t size, int flags) {
    if (sendCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::send(fd, bytes, std::min<std::size_t>(size, 5), flags);
}

// Writes 5 bytes, then fails once (as a send does when the system is short of buffers), then works.
ssize_t failingOnceSend(int fd, const void* bytes, std::size_t size, int flags) {
    switch (sendCalls++) {
    case 0:
        return ::send(fd, bytes, std::min<std::size_t>(size, 5), flags);
    case 1:
        errno = ENOBUFS;
        return -1;
    default:
        return ::send(fd, bytes, size, flags);
    }
}

} // namespace

TEST(ClientWriteQueue, RetriesInterruptedAndShortSends) {
    testsupport::ensureApplication();
    Pair pair;
    sendCalls = 0;
    bool broken = false;
    ClientWriteQueue queue(
        pair.server, 1 << 20, [&] { broken = true; }, &interruptedSend);
    queue.queue("{\"id\":1}\n");
    queue.queue("{\"id\":2}\n");
    queue.flush();
    EXPECT_FALSE(broken);
    EXPECT_EQ(queue.backlog(), 0u);
    EXPECT_EQ(pair.received(), "{\"id\":1}\n{\"id\":2}\n");
}

TEST(ClientWriteQueue, NeverGluesAReplyOntoATruncatedOne) {
    testsupport::ensureApplication();
    Pair pair;
    sendCalls = 0;
    int broken = 0;
    ClientWriteQueue queue(
        pair.server, 1 << 20, [&] { ++broken; }, &failingOnceSend);
    queue.queue("{\"id\":1,\"result\":{}}\n");
    queue.flush();
    EXPECT_EQ(broken, 1);
    EXPECT_TRUE(queue.isBroken());
    // A later reply would now go through: it must be dropped, not written after the cut line.
    queue.queue("{\"id\":2,\"result\":{}}\n");
    queue.flush();
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(pair.received(), "{\"id\"");
}

TEST(ClientWriteQueue, WritesWhatWaitsOnceTheReaderCatchesUpAndBreaksBeyondTheBacklog) {
    testsupport::ensureApplication();
    Pair pair;
    int broken = 0;
    const std::size_t limit = 4 << 20;
    ClientWriteQueue queue(pair.server, limit, [&] { ++broken; });
    // The reader is not reading: the socket fills, the rest waits without blocking the caller.
    const std::string reply(1000, 'x');
    std::size_t queued = 0;
    while (queued < 2 * 1024 * 1024) {
        queue.queue(reply + "\n");
        queued += reply.size() + 1;
        queue.flush();
    }
    EXPECT_GT(queue.backlog(), 0u);
    // Now it reads: the event loop writes the rest when the socket is writable again.
    std::size_t received = 0;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        char chunk[65536];
        for (;;) {
            const auto count = ::recv(pair.client, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (count <= 0)
                break;
            received += static_cast<std::size_t>(count);
        }
        return received == queued;
    }));
    EXPECT_EQ(queue.backlog(), 0u);
    EXPECT_EQ(broken, 0);

    // A reader that stops for good: once more than the limit waits, the queue breaks and lets go.
    while (!queue.isBroken()) {
        queue.queue(reply + "\n");
        queue.flush();
        ASSERT_LT(queue.backlog(), limit + reply.size() + 2);
    }
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(queue.backlog(), 0u);
}
