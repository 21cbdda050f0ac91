/*
 * Runs blocking work on detached threads, with one mutex guarding all shared state. start() hands
 * work straight to a waiting thread if there is one; otherwise it queues the work and adds a
 * thread while below the limit. run() empties the queue before it waits.
 */
#include "platform/tasks/ThreadPool.h"

#include <algorithm>
#include <thread>

namespace tasks {

ThreadPool::ThreadPool(int maxThreads, std::chrono::milliseconds expiry)
    : maxThreads_(std::max(1, maxThreads))
    , expiry_(expiry) {}

ThreadPool::~ThreadPool() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    stopping_ = true;
    for (auto* idle : idle_)
        idle->wake.notify_one();
    done_.wait(lock, [this] { return threads_ == 0; });
}

void ThreadPool::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
        Idle* thread = idle_.back();
        idle_.pop_back();
        thread->work = std::move(work);
        // Counted under the same lock as the handover, not when the thread wakes: otherwise
        // waitForDone() could see an empty queue and busy_ at 0 with this work still to run.
        ++busy_;
        thread->wake.notify_one();
        return;
    }
    queue_.push_back(std::move(work));
    if (threads_ >= maxThreads_)
        return;
    ++threads_;
    try {
        // Detached: a thread touches nothing of the pool once it has counted itself out.
        std::thread([this] { run(); }).detach();
    } catch (...) {
        --threads_;
        if (threads_ > 0)
            return; // the threads there are take it in turn
        // With no thread left to run it, the work is taken back and the caller gets the exception.
        // The lock was held since the push, so the back is still this work.
        queue_.pop_back();
        throw;
    }
}

void ThreadPool::run() {
    Idle self;
    std::function<void()> work;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!work && !queue_.empty()) {
            work = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
        }
        if (work) {
            lock.unlock();
            work();
            work = nullptr; // what it holds goes before the thread counts as idle
            lock.lock();
            if (--busy_ == 0 && queue_.empty())
                done_.notify_all();
            continue;
        }
        if (stopping_)
            break;
        idle_.push_back(&self);
        self.wake.wait_for(lock, expiry_, [&] { return self.work != nullptr || stopping_; });
        if (self.work) {
            // Counted busy by the one who handed it over.
            work = std::move(self.work);
            self.work = nullptr;
            continue;
        }
        // Expired or stopping without work: idle_ points into this stack frame, so the entry must
        // go before run() returns.
        std::erase(idle_, &self);
        break;
    }
    --threads_;
    done_.notify_all();
}

bool ThreadPool::waitForDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return queue_.empty() && busy_ == 0; });
}

int ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void ThreadPool::setExpiry(std::chrono::milliseconds expiry) {
    std::lock_guard lock(mutex_);
    expiry_ = expiry;
}

} // namespace tasks
