#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "platform/system/Home.h"
#include "platform/tasks/MainThread.h"

namespace testsupport {

TemporaryHome::TemporaryHome() {
    auto base = std::filesystem::temp_directory_path();
    path_ = base / ("tdw-home-" + platform::makeUUID());
    std::filesystem::create_directories(path_ / "tmp");
    if (const char* home = std::getenv("HOME"))
        oldHome_ = home;
    if (const char* tmp = std::getenv("TMPDIR"))
        oldTmp_ = tmp;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"))
        oldDataHome_ = dataHome;
    setenv("HOME", path_.c_str(), 1);
    setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    setenv("HOME", oldHome_.c_str(), 1);
    if (oldTmp_.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp_.c_str(), 1);
    if (oldDataHome_)
        setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // A widgets application, since toasts, panels and icons need one; tests run on the offscreen platform.
    new QApplication(argc, argv);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    ensureApplication();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    ensureApplication();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool drainMainQueue(std::chrono::milliseconds timeout) {
    ensureApplication();
    auto ran = std::make_shared<bool>(false);
    tasks::postToMain([ran] { *ran = true; });
    return spinUntil([&] { return *ran; }, timeout);
}

std::filesystem::path toolDirectory() {
    const char* dir = std::getenv("TDW_TOOL_DIR");
    return dir != nullptr ? dir : "";
}

std::filesystem::path sourceDirectory() {
    const char* dir = std::getenv("TDW_SOURCE_DIR");
    return dir != nullptr ? dir : "";
}

ScopedVariable::ScopedVariable(const char* name, const std::string& value)
    : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (old_)
        setenv(name_, old_->c_str(), 1);
    else
        unsetenv(name_);
}

} // namespace testsupport
