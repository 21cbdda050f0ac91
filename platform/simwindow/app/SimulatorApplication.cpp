#include "platform/simwindow/app/SimulatorApplication.h"

#include <chrono>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QVBoxLayout>

#include "platform/simwindow/SimulatorScreen.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorAppProcess.h"

bool SimulatorApplication::claim(int& lockDescriptor) {
    std::error_code error;
    std::filesystem::create_directories(xcrun::coreSimulatorDirectory(), error);
    lockDescriptor = ::open(xcrun::simulatorAppLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockDescriptor < 0)
        return false;
    // Another app may be starting (lock held, no pid file yet) or ending (pid file gone, lock
    // still held): wait for it to name itself or to let go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(lockDescriptor, LOCK_EX | LOCK_NB) != 0) {
        if (xcrun::notifySimulatorApp() || std::chrono::steady_clock::now() > deadline) {
            ::close(lockDescriptor);
            lockDescriptor = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return platform::writeFileAtomically(xcrun::simulatorAppPIDFile(), std::to_string(::getpid()) + "\n");
}

SimulatorApplication::SimulatorApplication() = default;

SimulatorApplication::~SimulatorApplication() {
    if (const auto running = xcrun::runningSimulatorApp(); running && *running == ::getpid()) {
        std::error_code error;
        std::filesystem::remove(xcrun::simulatorAppPIDFile(), error);
    }
}

std::unique_ptr<QWidget> SimulatorApplication::makeWindow(const std::string& udid, const std::string& name,
                                                          const std::string& os,
                                                          const std::filesystem::path& dataFolder) {
    auto window = std::make_unique<QWidget>();
    QString title = QString::fromStdString(name);
    if (!os.empty())
        title += QStringLiteral(" \u2013 ") + QString::fromStdString(os);
    window->setWindowTitle(title);
    window->setProperty("udid", QString::fromStdString(udid));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new simwindow::SimulatorScreen(dataFolder, window.get()));
    return window;
}

bool SimulatorApplication::syncWindows() {
    std::set<std::string> booted;
    std::vector<xcrun::Simulator> simulators;
    try {
        simulators = xcrun::DeviceSet().simulators();
    } catch (const std::exception&) {
        // A device set that cannot be read shows nothing.
    }
    for (const auto& simulator : simulators) {
        if (!simulator.isBooted())
            continue;
        booted.insert(simulator.udid);
        if (windows_.count(simulator.udid) != 0)
            continue;
        const auto* runtime = xcrun::findRuntime(simulator.runtime);
        auto window = makeWindow(simulator.udid, simulator.name, runtime ? runtime->name : std::string(),
                                 simulator.dataPath());
        window->show();
        windows_.emplace(simulator.udid, std::move(window));
    }
    std::erase_if(windows_, [&](const auto& entry) { return booted.count(entry.first) == 0; });
    return !windows_.empty();
}

void SimulatorApplication::rescan() {
    if (syncWindows())
        return;
    // Give up the pid file first: a boot from now on starts a new app (which waits for our lock),
    // and a boot that read the file before has written its state already, so the last look sees it.
    std::error_code error;
    std::filesystem::remove(xcrun::simulatorAppPIDFile(), error);
    if (syncWindows()) {
        platform::writeFileAtomically(xcrun::simulatorAppPIDFile(), std::to_string(::getpid()) + "\n");
        return;
    }
    QCoreApplication::quit();
}
