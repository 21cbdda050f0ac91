#include "platform/tasks/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace tasks {

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace {
QThreadPool& pool() {
    // Child processes block their thread for as long as they run, so the pool is wider than the
    // number of cores: a hung tool must not starve the rest of the application.
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *instance;
}
} // namespace

void runOnPool(std::function<void()> fn) {
    pool().start(std::move(fn));
}

bool waitForBackgroundWork(int milliseconds) {
    return pool().waitForDone(milliseconds);
}

} // namespace tasks
