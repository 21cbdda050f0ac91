#include "platform/tasks/MainThread.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

#include "platform/tasks/ThreadPool.h"

namespace tasks {

namespace {
// Work posted before the application exists waits here until it is made: a listing read at
// start-up (or in a test, before its application) must not be dropped.
struct Waiting {
    std::mutex mutex;
    bool applicationMade = false;
    bool toldOfDroppedWork = false;
    std::deque<std::function<void()>> work;
};
Waiting& waiting() {
    static auto* instance = new Waiting; // never destroyed: background threads may post at exit
    return *instance;
}

void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Runs as each application object is made, on its thread, once the object is in place.
void handOverWaitingWork() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(waiting().mutex);
        waiting().applicationMade = true;
        work.swap(waiting().work);
    }
    for (auto& fn : work)
        post(std::move(fn));
}
} // namespace

void postToMain(std::function<void()> fn) {
    auto& state = waiting();
    std::unique_lock lock(state.mutex);
    if (!state.applicationMade) {
        state.work.push_back(std::move(fn));
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        // The application has ended: there is no main loop left to run the work.
        if (!state.toldOfDroppedWork) {
            state.toldOfDroppedWork = true;
            std::fputs("tasks: work posted to the main thread after the application ended was dropped\n",
                       stderr);
        }
        return;
    }
    lock.unlock();
    post(std::move(fn));
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace {
ThreadPool& pool() {
    // Child processes block their thread for as long as they run, so the pool is wider than the
    // number of cores: a hung tool must not starve the rest of the application. Never destroyed:
    // work may be handed to it while statics go away.
    static auto* instance = new ThreadPool(32, std::chrono::seconds(30));
    return *instance;
}
} // namespace

void runOnPool(std::function<void()> fn) {
    pool().start(std::move(fn));
}

bool waitForBackgroundWork(int milliseconds) {
    return pool().waitForDone(std::chrono::milliseconds(milliseconds));
}

void setPoolExpiry(std::chrono::milliseconds expiry) {
    pool().setExpiry(expiry);
}

} // namespace tasks

namespace {
void handOverWaitingTasks() {
    tasks::handOverWaitingWork();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(handOverWaitingTasks)
