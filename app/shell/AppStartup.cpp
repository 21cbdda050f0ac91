#include "app/shell/AppStartup.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "app/agent_server/MCPServer.h"
#include "app/agents/AgentStartup.h"
#include "app/capture/ScreenRecorder.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SettingsResetNotice.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/ui/ToastPanel.h"
#include "app/flows/AppTermination.h"
#include "app/flows/ui/QuitProgressWindow.h"
#include "app/menu/StatusItem.h"
#include "app/network/NetworkModel.h"
#include "app/network/ProxyController.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "app/panel/DeviceHubPanel.h"
#include "app/panel/HostShortcuts.h"
#include "app/panel/HotKey.h"
#include "app/panel_views/DeviceHubPanelView.h"
#include "app/panel_views/NetworkSection.h"
#include "app/panel_views/PanelDrop.h"
#include "app/shell/AppAgentFrontEnd.h"
#include "app/shell/AppIcon.h"
#include "app/snapshots/SnapshotStore.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "app/tracking/ui/DockPresence.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/system/ApplicationLock.h"
#include "platform/system/Defaults.h"
#include "platform/system/Environment.h"
#include "platform/tasks/MainThread.h"
#include "platform/updater/Updater.h"

namespace {

// The status item lives until the quit path ends it, once the event loop has stopped.
StatusItem* statusItem = nullptr;

// The menu's Quit and the quit signals end the application through the same orderly path: at once
// when nothing is pending, otherwise once the pending work has finished.
void requestQuit() {
    if (AppTermination::applicationShouldTerminate([] { QCoreApplication::quit(); }) ==
        AppTermination::Reply::terminateNow)
        QCoreApplication::quit();
}

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM, SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed) are turned into an event
// of the main loop, where the quit path runs. A second Ctrl+C during a long quit ends the program
// at once. A signal that the program was started with ignored (a background job, nohup) stays
// ignored.
void handleTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(terminationPipe[0], &byte, 1);
        requestQuit();
        (void)notifier;
    });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited = {};
        ::sigaction(number, nullptr, &inherited);
        if (number != SIGTERM && inherited.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | (number == SIGINT ? SA_RESETHAND : 0);
        ::sigaction(number, &action, nullptr);
    }
}

// $TDW_OPEN_MENU_ITEM ("Simulators > iPhone 16 Pro > Customize Status Bar…") opens that status
// menu item once the menu has it, for scripted pictures of the running program: tried every half
// second for 30 s, while the simulator list loads. Several items separated by ";" are opened in
// turn, each once the one before it has opened ("Harbor Notes; Quit Marrowind"). Says on standard
// error what it opened, or what it could not find.
void openMenuItemFromEnvironment() {
    const char* value = std::getenv("TDW_OPEN_MENU_ITEM");
    if (value == nullptr || *value == '\0')
        return;
    auto items = std::make_shared<std::vector<std::pair<std::string, std::vector<std::string>>>>();
    for (const auto& item : QString::fromUtf8(value).split(QStringLiteral(";"), Qt::SkipEmptyParts)) {
        std::vector<std::string> titles;
        for (const auto& part : item.split(QStringLiteral(">")))
            titles.push_back(part.trimmed().toStdString());
        items->emplace_back(item.trimmed().toStdString(), std::move(titles));
    }
    if (items->empty())
        return;
    auto* timer = new QTimer(qApp);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, items, attempts] {
        if (statusItem == nullptr)
            return;
        const auto& [path, titles] = items->front();
        const auto missing = statusItem->openItem(titles);
        if (missing && ++*attempts < 60)
            return;
        if (missing)
            std::fprintf(stderr, "Tidewright: could not open %s: %s\n", path.c_str(), missing->c_str());
        else
            std::fprintf(stderr, "Tidewright: opened %s\n", path.c_str());
        items->erase(items->begin());
        *attempts = 0;
        if (missing || items->empty()) {
            timer->deleteLater();
            timer->stop();
        }
    });
    timer->start(500);
}

// The quit path and "--reset-setup" reach the network model and the proxy setup through this.
// The model is made on first use only, so a reset starts nothing else.
class NetworkTermination final : public AppTermination::Network {
public:
    bool isActive() const override { return NetworkModel::shared().isActive(); }
    tasks::Task<> shutdown() override { return NetworkModel::shared().shutdown(); }
    tasks::Task<> resetSetup() override { return ProxyController::shared().resetSetup(); }
};
NetworkTermination networkTermination;

// The quit path reaches the screen recorder through this: a quit stops a running recording and
// waits for its save.
class RecorderTermination final : public AppTermination::Recorder {
public:
    bool isStarting() const override { return ScreenRecorder::shared().isStarting(); }
    std::optional<tasks::Task<>> stop() override { return waitFor(ScreenRecorder::shared().stop()); }
    std::optional<tasks::Task<>> saving() const override {
        auto save = ScreenRecorder::shared().saving();
        // A save that has finished holds nothing up.
        return save.isDone() ? std::nullopt : waitFor(std::move(save));
    }

private:
    static std::optional<tasks::Task<>> waitFor(tasks::Task<std::optional<std::filesystem::path>> save) {
        if (!save.isValid())
            return std::nullopt;
        return [](tasks::Task<std::optional<std::filesystem::path>> task) -> tasks::Task<> {
            co_await task;
        }(std::move(save));
    }
};
RecorderTermination recorderTermination;

// True once the start-up has started the services.
bool servicesStarted = false;

// The end of the quit path, once the event loop has stopped and while the application object
// still exists. The services are never destroyed; the work that would outlive the loop ends here,
// in the reverse order of start-up, rather than in the static destruction of the process.
void endServices() {
    // Agents that connect from now on are refused rather than left waiting on a copy that will not
    // read them; only then do the connections it has end.
    MCPServer::shared().stop();
    // The status menu, made last of these, goes first; its menus (the submenus of earlier openings
    // too, which were to go with the next turn of the loop) go with it.
    delete statusItem;
    statusItem = nullptr;
    // Its tunnel watch sleeps on the clock; the tunnel itself was stopped before the loop ended.
    NetworkModel::shared().endWork();
}

} // namespace

bool performStartup(const std::vector<std::string>& arguments) {
    // Writes to a closed socket or pipe answer EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    AppTermination::setNetwork(&networkTermination);
    // Checked before the test host: a reset runs there too, and nothing else starts.
    if (std::find(arguments.begin(), arguments.end(), "--reset-setup") != arguments.end()) {
        AppTermination::resetSetupAndExit([](int code) { QCoreApplication::exit(code); });
        return false;
    }
    if (isRunningTests())
        return false;
    ToastPanel::install();
    announceSettingsResets(platform::Defaults::shared());
    ThumbnailPanel::install();
    CleanupHUDWindow::install();
    dialogs::QtDialogPort::install();
    DeviceHubPanel::setRootViewFactory([](QWidget* parent) -> QWidget* {
        return new DeviceHubPanelView(DeviceHubSelection::shared(), SimulatorApps::shared(),
                                      PhysicalDevices::shared(), parent);
    });
    DeviceHubPanelView::setDropHandler([](const std::vector<QUrl>& urls) {
        PanelDrop::handle(urls, DeviceHubSelection::shared(), SimulatorApps::shared());
    });
    // A snapshot save or restore cut off by the end of the last run is cleared, rolled back or
    // finished first.
    tasks::runOnPool([] { SnapshotStore::recoverInterrupted(); });
    // The catalogue starts its refresh loop on first use.
    SimulatorApps::shared();
    // The network model re-adopts a plan still running in the extension.
    SetupGuideWidget::install();
    NetworkSection::setModel(&NetworkModel::shared());
    DockPresence::start();
    AppTermination::setRecorder(&recorderTermination);
    // A quit that waits for a recording's save or the network says so in a small window.
    QuitProgressWindow::install();
    handleTerminationSignals();
    // Movies of recordings that a crash or a kill cut short are saved now.
    ScreenRecorder::shared().recoverInterrupted();
    statusItem = new StatusItem(MenuServices::shared(), requestQuit, qApp);
    // Made first, so ⌃⌥⌘R holds hot-key id 1.
    HotKey::repeatLastAction();
    // The ten host-window shortcuts; also starts the tracker.
    DeviceHubShortcuts::HostShortcuts::shared().start();
    HotKey::startRetryTimer();
    // Also starts the connected-device poll.
    DeviceHubPanel::shared().start();
    platform::Updater::shared().start();
    agents::registerTools(ToolRegistry::shared(), appAgentContext());
    // Serves agents only while "mcp.enabled" is on.
    if (MCPServer::shared().isEnabled().get())
        MCPServer::shared().start();
    openMenuItemFromEnvironment();
    return true;
}

bool useOffscreenWithoutDisplay(int argc, char** argv) {
    const auto isSet = [](const char* name) {
        const auto value = platform::environmentValue(name);
        return value && !value->empty();
    };
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    }
    platform::setEnvironmentValue("QT_QPA_PLATFORM", "offscreen");
    std::fputs("Tidewright: no display (DISPLAY and WAYLAND_DISPLAY are unset); using the offscreen "
               "platform\n",
               stderr);
    return true;
}

int runTidewright(int argc, char** argv) {
    // One copy runs for a home folder, as the platform runs an application once per user: a copy
    // started while another runs hands over to it and ends before it has started anything, and so
    // does one that can't take the lock to find out. Two copies started at the same moment are
    // told apart by the lock alone. "--reset-setup" is a one-off command beside a running copy,
    // not a second copy.
    if (std::none_of(argv + 1, argv + argc,
                     [](const char* argument) { return std::strcmp(argument, "--reset-setup") == 0; })) {
        std::string reason;
        switch (platform::takeApplicationLock(&reason)) {
        case platform::ApplicationLock::taken:
            break;
        case platform::ApplicationLock::heldElsewhere:
            std::fputs("Tidewright: already running for this home folder; leaving it to that copy\n", stderr);
            return 0;
        case platform::ApplicationLock::unavailable:
            // A second copy beside one that runs would fight it over the socket, the tray and the
            // data area: without the lock, none is started.
            std::fprintf(stderr,
                         "Tidewright: can't tell whether another copy runs for this home folder (%s); "
                         "not starting\n",
                         reason.c_str());
            return 1;
        }
    }
    // Without it Qt aborts, and a start by the agent bridge on a headless machine would fail
    // without a word.
    useOffscreenWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidewright"));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::string> arguments(argv, argv + argc);
    QTimer::singleShot(0, &app, [arguments] { servicesStarted = performStartup(arguments); });
    const int status = app.exec();
    if (servicesStarted)
        endServices();
    // Work still running on the background pool (a scan waiting on its tool, say) ends before the
    // application goes away; a hung tool holds the quit for 30 s at most.
    tasks::waitForBackgroundWork(30000);
    // The settings store is never destroyed: what the run changed is written now.
    platform::Defaults::shared().flush();
    return status;
}
