#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>

#include "platform/system/Defaults.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "platform/system/LiveChildren.h"
#include "platform/tasks/MainThread.h"
#include "platform/xcrun/state/SimulatorAppProcess.h"

namespace testsupport {

namespace {

// A boot in this home with a display started the stand-in Simulator app, detached: it would outlive
// the test and its home, its windows left on the display for the next program. It holds its lock
// until it has ended.
void endSimulatorApp() {
    const auto pid = xcrun::runningSimulatorApp();
    if (!pid)
        return;
    ::kill(*pid, SIGTERM);
    const int lock = ::open(xcrun::simulatorAppLockFile().c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(*pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(lock);
}

// How long a home waits for the background work and children still running when it comes or
// goes: far longer than any tool call of a test takes on a loaded machine, short enough that a
// test that leaves something hanging fails instead of holding up the run.
constexpr int backgroundWorkLimitMs = 120'000;

// Waits until the worker pool has no task running or queued and every child that a runner started
// has been waited for: such work reads $HOME, and its tools write below it. A test that leaves
// work running past the limit fails. With `handBack`, what the work handed back to the main thread
// runs too (a listing's next step, which starts the next tool), until nothing more is started.
void waitForBackgroundWork(const std::filesystem::path& home, const char* moment, bool handBack) {
    QElapsedTimer waited;
    waited.start();
    const auto left = [&] { return std::max<qint64>(0, backgroundWorkLimitMs - waited.elapsed()); };
    for (;;) {
        if (!tasks::waitForBackgroundWork(static_cast<int>(left()))) {
            ADD_FAILURE() << "background work still runs " << backgroundWorkLimitMs / 1000 << " s after "
                          << moment << " of the home " << home;
            return;
        }
        if (!platform::waitForLiveChildren(std::chrono::milliseconds(left()))) {
            ADD_FAILURE() << "a child process still runs " << backgroundWorkLimitMs / 1000 << " s after "
                          << moment << " of the home " << home;
            return;
        }
        if (!handBack || QCoreApplication::instance() == nullptr || !tasks::isMainThread())
            return;
        drainMainQueue(std::chrono::milliseconds(left()));
        if (tasks::waitForBackgroundWork(0) && platform::waitForLiveChildren(std::chrono::milliseconds(0)))
            return;
    }
}

// Points the settings that Qt keeps for itself at `folder`.
void useQtSettingsFolder(const std::filesystem::path& folder) {
    const auto path = QString::fromStdString(folder.string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace

TemporaryHome::TemporaryHome() {
    // Work left running before this home began still reads the home before it; settings still
    // unwritten belong there too.
    waitForBackgroundWork(platform::homeDirectory(), "the start", false);
    platform::Defaults::shared().flush();
    path_ = platform::temporaryDirectory() / ("tdw-home-" + platform::makeUUID());
    std::filesystem::create_directories(path_ / "tmp");
    // Qt takes a runtime folder only when it is private to this user.
    std::filesystem::create_directory(path_ / "run");
    std::filesystem::permissions(path_ / "run", std::filesystem::perms::owner_all);
    const std::pair<const char*, std::filesystem::path> variables[] = {
        {"HOME", path_},
        {"TMPDIR", path_ / "tmp"},
        {"XDG_DATA_HOME", path_ / ".local/share"},
        {"XDG_CACHE_HOME", path_ / ".cache"},
        {"XDG_RUNTIME_DIR", path_ / "run"},
    };
    for (const auto& [name, value] : variables) {
        saved_.emplace_back(name, platform::environmentValue(name));
        platform::setEnvironmentValue(name, value.string());
    }
    // Qt finds its own settings folder (a file chooser's state) once a run, not at each use.
    useQtSettingsFolder(path_ / ".config");
}

TemporaryHome::~TemporaryHome() {
    // What the test left in the background, and what that work's results start in turn, ends in
    // this home; then the settings writer finishes here. Only then does $HOME go back and the
    // folder go.
    waitForBackgroundWork(path_, "the end", true);
    platform::Defaults::shared().flush();
    endSimulatorApp();
    for (const auto& [name, value] : saved_)
        platform::setEnvironmentValue(name, value);
    const auto configHome = platform::environmentValue("XDG_CONFIG_HOME");
    useQtSettingsFolder(configHome && configHome->starts_with('/') ? std::filesystem::path(*configHome)
                                                                   : platform::homeDirectory() / ".config");
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

ReachableFolder::ReachableFolder() {
    std::string name = "/tmp/tdw-reachable-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "no folder made in /tmp: " << std::strerror(errno);
        return;
    }
    path_ = name;
    if (::chmod(name.c_str(), 0711) != 0)
        ADD_FAILURE() << "the folder in /tmp stays private: " << std::strerror(errno);
}

ReachableFolder::~ReachableFolder() {
    std::error_code error;
    if (!path_.empty())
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

bool holdsFor(const std::function<bool()>& condition, std::chrono::milliseconds steady,
              std::chrono::milliseconds timeout) {
    QElapsedTimer waited, held;
    waited.start();
    bool holding = false;
    while (waited.elapsed() < timeout.count()) {
        if (!condition()) {
            holding = false;
        } else if (!holding) {
            holding = true;
            held.start();
        }
        if (holding && held.elapsed() >= steady.count())
            return true;
        spinFor(std::chrono::milliseconds(20));
    }
    return false;
}

bool drainMainQueue(std::chrono::milliseconds timeout) {
    ensureApplication();
    auto ran = std::make_shared<bool>(false);
    tasks::postToMain([ran] { *ran = true; });
    return spinUntil([&] { return *ran; }, timeout);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ChildEnvironment::ChildEnvironment(const std::vector<std::string>& added) {
    const platform::EnvironmentCopy inherited;
    for (const auto& entry : inherited.entries()) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(added.begin(), added.end(),
                         [&](const std::string& item) { return item.starts_with(name); }))
            entries_.push_back(entry);
    }
    entries_.insert(entries_.end(), added.begin(), added.end());
    for (auto& entry : entries_)
        table_.push_back(entry.data());
    table_.push_back(nullptr);
}

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    ProgramRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    const std::string path = program.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const ChildEnvironment childEnvironment(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(out[1], 1);
        execve(path.c_str(), argv.data(), childEnvironment.table());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t size;
    while ((size = read(out[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<std::size_t>(size));
    close(out[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::filesystem::path toolDirectory() {
    return platform::environmentValue("TDW_TOOL_DIR").value_or("");
}

std::filesystem::path sourceDirectory() {
    return platform::environmentValue("TDW_SOURCE_DIR").value_or("");
}

ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value)
    : name_(name)
    , old_(platform::environmentValue(name)) {
    platform::setEnvironmentValue(name, value);
}

ScopedVariable::~ScopedVariable() {
    platform::setEnvironmentValue(name_, old_);
}

ScopedDescriptorLimit::ScopedDescriptorLimit(unsigned long limit) {
    struct rlimit current {};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    old_ = current.rlim_cur;
    current.rlim_cur = std::min<rlim_t>(limit, current.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &current), 0);
}

ScopedDescriptorLimit::~ScopedDescriptorLimit() {
    struct rlimit current {};
    ::getrlimit(RLIMIT_NOFILE, &current);
    current.rlim_cur = old_;
    ::setrlimit(RLIMIT_NOFILE, &current);
}

} // namespace testsupport
