// simulator-window: the stand-in Simulator application, or the window of one stand-in simulator.
//
//   simulator-window --simulator-app
//   simulator-window --udid UDID --device-name NAME --data DATA-FOLDER [--os "iOS 18.2"]
//   simulator-window --render FILE.png --device-folder DEVICE-FOLDER
//
// The first form is the Simulator app that `simctl boot` starts: one process with a window per
// booted simulator of the device set under $HOME, which SIGUSR1 makes look at the device set again
// and which ends when none is booted (see platform/xcrun/state/SimulatorAppProcess.h). The second
// form shows one simulator's window on its own (for tests of the window server); it writes its
// process id to <device folder>/simulator-window.pid (the device folder holds DATA-FOLDER) and
// removes that file as it exits. The third form writes the simulator's screen at its pixel size
// as a PNG and exits (0 when written): the picture `simctl io ... screenshot` takes, drawn as the
// window draws it.
//
// Every window's WM_CLASS is ("Simulator", "com.apple.iphonesimulator"), so the window server
// reports it as the Simulator app's window; its _NET_WM_PID is this process; its title is the
// simulator's name, followed by " – " and the OS when given. The program exits with 0 on SIGTERM
// or SIGINT.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTime>
#include <QVBoxLayout>

#include "platform/simwindow/ScreenPicture.h"
#include "platform/simwindow/SimulatorScreen.h"
#include "platform/simwindow/app/SimulatorApplication.h"
#include "platform/system/PropertyList.h"

namespace {

int signalPipe[2] = {-1, -1};

constexpr char quitByte = 1;
constexpr char rescanByte = 2;

void onSignal(int number) {
    const char byte = number == SIGUSR1 ? rescanByte : quitByte;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop from the main thread, so the program exits through
// QApplication's normal shutdown; SIGUSR1 runs `rescan` there, when given.
void handleSignals(QApplication& application, std::function<void()> rescan = {}) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application, rescan] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        if (byte == rescanByte && rescan)
            rescan();
        else if (byte == quitByte)
            application.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (rescan)
        sigaction(SIGUSR1, &action, nullptr);
}

} // namespace

int renderToFile(int argc, char** argv) {
    std::string file;
    std::string folder;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--render")
            file = argv[++i];
        else if (std::string(argv[i]) == "--device-folder")
            folder = argv[++i];
    }
    if (file.empty() || folder.empty()) {
        std::fputs("simulator-window: --render needs a file and --device-folder\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const auto image = simwindow::renderScreen(simwindow::ScreenState::read(folder), QTime::currentTime());
    return image.save(QString::fromStdString(file), "PNG") ? 0 : 1;
}

int runSimulatorApp(QApplication& application) {
    // SIGUSR1 waits, blocked, until the handler is in place: a boot may signal as soon as the pid
    // file names this process.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    int lock = -1;
    if (!SimulatorApplication::claim(lock))
        return 0;
    QApplication::setQuitOnLastWindowClosed(false);
    SimulatorApplication simulators;
    handleSignals(application, [&simulators] { simulators.rescan(); });
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    simulators.rescan();
    return QApplication::exec();
}

int main(int argc, char** argv) {
    bool simulatorApp = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--render")
            return renderToFile(argc, argv);
        if (std::string(argv[i]) == "--simulator-app")
            simulatorApp = true;
    }
    // The instance half of WM_CLASS; Qt takes it from RESOURCE_NAME, and the class half from the
    // application name.
    qputenv("RESOURCE_NAME", "Simulator");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("com.apple.iphonesimulator"));
    if (simulatorApp)
        return runSimulatorApp(application);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The window of a booted stand-in simulator."));
    parser.addHelpOption();
    const QCommandLineOption udidOption(QStringLiteral("udid"), QStringLiteral("The simulator's UDID."),
                                        QStringLiteral("udid"));
    const QCommandLineOption nameOption(QStringLiteral("device-name"),
                                        QStringLiteral("The simulator's name."), QStringLiteral("name"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("The simulator's data folder."), QStringLiteral("folder"));
    const QCommandLineOption osOption(
        QStringLiteral("os"), QStringLiteral("The simulator's OS, e.g. \"iOS 18.2\"."), QStringLiteral("os"));
    parser.addOptions({udidOption, nameOption, dataOption, osOption});
    parser.process(application);
    if (!parser.isSet(udidOption) || !parser.isSet(nameOption) || !parser.isSet(dataOption)) {
        std::fputs("simulator-window: --udid, --device-name and --data are required\n", stderr);
        return 2;
    }

    const std::filesystem::path dataFolder = parser.value(dataOption).toStdString();
    const std::filesystem::path pidFile = dataFolder.parent_path() / "simulator-window.pid";
    const std::string pid = std::to_string(::getpid());
    if (!platform::writeFileAtomically(pidFile, pid + "\n")) {
        std::fprintf(stderr, "simulator-window: cannot write %s\n", pidFile.c_str());
        return 1;
    }
    handleSignals(application);

    const auto window = SimulatorApplication::makeWindow(
        parser.value(udidOption).toStdString(), parser.value(nameOption).toStdString(),
        parser.isSet(osOption) ? parser.value(osOption).toStdString() : std::string(), dataFolder);
    window->show();

    const int status = QApplication::exec();

    // Remove the pid file only while it still names this process: a new window may have
    // replaced it already.
    if (auto content = platform::readFile(pidFile, platform::maxManifestFileSize);
        content && *content == pid + "\n")
        std::filesystem::remove(pidFile);
    return status;
}
