#include "app/agent_server/ClientWriteQueue.h"

#include <cerrno>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

std::shared_ptr<ClientWriteQueue> ClientWriteQueue::start(int fd) {
    std::shared_ptr<ClientWriteQueue> queue(new ClientWriteQueue(fd));
    // The thread owns the queue too, so it can finish its writes after the client is gone.
    std::thread([queue] { queue->run(); }).detach();
    return queue;
}

void ClientWriteQueue::send(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_)
            return;
        pending_.push_back(std::move(bytes));
    }
    wake_.notify_one();
}

void ClientWriteQueue::closeAfterWrites() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

bool ClientWriteQueue::writeAll(const std::string& bytes, int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 1)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void ClientWriteQueue::run() {
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !pending_.empty() || finishing_; });
            if (pending_.empty())
                break; // finishing, and everything queued before has been written
            bytes = std::move(pending_.front());
            pending_.pop_front();
            if (broken_)
                continue;
        }
        if (!writeAll(bytes, fd_)) {
            std::lock_guard lock(mutex_);
            broken_ = true;
            // The reader sees the end of the stream and closes the client on the main thread.
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    ::close(fd_);
}
