#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tasks {

// Threads for blocking work (child processes, file work), started as work comes, up to a limit,
// each ending once it has waited `expiry` for work. Work goes to the thread that became idle last,
// so a steady trickle of small work (a watch that reads once a second) keeps one thread busy and
// lets the others of a burst reach their expiry and end.
class ThreadPool {
public:
    ThreadPool(int maxThreads, std::chrono::milliseconds expiry);
    // Waits for the queued and running work and for every thread to end.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void start(std::function<void()> work);
    // Waits up to `timeout` for the queued and running work to end; false when some is left.
    bool waitForDone(std::chrono::milliseconds timeout);
    // The threads that exist now, busy or idle.
    int threadCount() const;
    // Applies to threads from their next wait for work on.
    void setExpiry(std::chrono::milliseconds expiry);

private:
    // A thread waiting for work: handed it directly, woken alone.
    struct Idle {
        std::condition_variable wake;
        std::function<void()> work;
    };
    void run();

    const int maxThreads_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds expiry_;
    std::deque<std::function<void()>> queue_;
    std::vector<Idle*> idle_; // the last to become idle at the back
    int threads_ = 0;
    int busy_ = 0;
    bool stopping_ = false;
    std::condition_variable done_;
};

} // namespace tasks
