#include "app/agent_server/ClientWriteQueue.h"

#include <algorithm>
#include <cerrno>

#include <QSocketNotifier>
#include <sys/socket.h>

namespace {
constexpr std::size_t keptCapacity = 256 * 1024;
}

ClientWriteQueue::ClientWriteQueue(int fd, std::size_t maximumBacklog, std::function<void()> onBroken,
                                   SendFunction send, std::chrono::milliseconds stallLimit)
    : fd_(fd)
    , maximumBacklog_(maximumBacklog)
    , onBroken_(std::move(onBroken))
    , send_(send)
    , stallLimit_(stallLimit) {}

ClientWriteQueue::~ClientWriteQueue() {
    stop();
}

void ClientWriteQueue::queue(std::string_view bytes) {
    if (broken_)
        return;
    compact();
    noteQueued();
    buffer_.append(bytes);
    limitBacklog();
}

void ClientWriteQueue::limitBacklog() {
    if (backlog() <= maximumBacklog_)
        return;
    // Only what the socket refuses counts against the limit.
    flush();
    if (!broken_ && backlog() > maximumBacklog_)
        breakConnection();
}

void ClientWriteQueue::flush() {
    while (!broken_ && sent_ < buffer_.size()) {
        const auto written =
            send_(fd_, buffer_.data() + sent_, buffer_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!writable_) {
                writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
                QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { flush(); });
            }
            writable_->setEnabled(true);
            watchStall();
            return;
        }
        if (written < 1) {
            breakConnection();
            return;
        }
        sent_ += static_cast<std::size_t>(written);
        lastProgress_ = tasks::Clock::shared().now();
    }
    if (broken_)
        return;
    stopWatchingStall();
    // Everything is out: start over, keeping the capacity unless a burst made it large.
    if (buffer_.capacity() > keptCapacity)
        std::string().swap(buffer_);
    else
        buffer_.clear();
    sent_ = 0;
    if (writable_)
        writable_->setEnabled(false);
    if (onDrained_)
        onDrained_();
}

void ClientWriteQueue::stop() {
    broken_ = true;
    stopWatchingStall();
    buffer_.clear();
    sent_ = 0;
    if (writable_) {
        // This may run inside the notifier's own signal: let the event loop delete it.
        writable_->setEnabled(false);
        writable_.release()->deleteLater();
    }
}

void ClientWriteQueue::compact() {
    // Give back the part already sent once it is the larger part, so a reader that keeps up only
    // partly never makes the buffer grow without bound.
    if (sent_ > 0 && sent_ >= buffer_.size() / 2) {
        buffer_.erase(0, sent_);
        sent_ = 0;
    }
}

void ClientWriteQueue::noteQueued() {
    // A new wait begins with the first reply queued after everything went out.
    if (backlog() == 0)
        lastProgress_ = tasks::Clock::shared().now();
}

void ClientWriteQueue::watchStall() {
    if (stallTimer_ || broken_)
        return;
    auto& clock = tasks::Clock::shared();
    const auto due = std::max(tasks::Duration::zero(), lastProgress_ + stallLimit_ - clock.now());
    stallClock_ = &clock;
    stallTimer_ = clock.schedule(due, [this] { checkStall(); });
}

void ClientWriteQueue::stopWatchingStall() {
    if (!stallTimer_)
        return;
    if (stallClock_ == &tasks::Clock::shared())
        stallClock_->cancel(*stallTimer_);
    stallTimer_.reset();
}

void ClientWriteQueue::checkStall() {
    stallTimer_.reset();
    if (broken_ || backlog() == 0)
        return;
    // Progress meanwhile moves the deadline; none at all ends the connection (and may end this
    // queue's owner with it: nothing here runs after).
    if (tasks::Clock::shared().now() - lastProgress_ < stallLimit_)
        watchStall();
    else
        breakConnection();
}

void ClientWriteQueue::breakConnection() {
    if (broken_)
        return;
    stop();
    if (auto onBroken = std::move(onBroken_))
        onBroken();
}
