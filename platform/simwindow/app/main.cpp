// simulator-window: the window of one booted stand-in simulator, showing its screen.
//
//   simulator-window --udid UDID --device-name NAME --data DATA-FOLDER [--os "iOS 18.2"]
//   simulator-window --render FILE.png --device-folder DEVICE-FOLDER
//
// The second form writes the simulator's screen at its pixel size as a PNG and exits (0 when
// written): the picture `simctl io ... screenshot` takes, drawn as the window draws it.
//
// The window's WM_CLASS is ("Simulator", "com.apple.iphonesimulator"), so the window server
// reports it as the Simulator app's window; its _NET_WM_PID is this process; its title is the
// simulator's name, followed by " – " and the OS when given. The program writes its process id
// to <device folder>/simulator-window.pid (the device folder holds DATA-FOLDER) and exits with 0
// on SIGTERM or SIGINT, removing that file.
#include <csignal>
#include <cstdio>
#include <filesystem>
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
#include "platform/system/PropertyList.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop from the main thread, so the program exits through
// QApplication's normal shutdown.
void quitOnTerminationSignals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
        char byte = 0;
        [[maybe_unused]] auto readBytes = ::read(signalPipe[0], &byte, 1);
        application.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--render")
            return renderToFile(argc, argv);
    // The instance half of WM_CLASS; Qt takes it from RESOURCE_NAME, and the class half from the
    // application name.
    qputenv("RESOURCE_NAME", "Simulator");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("com.apple.iphonesimulator"));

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
    quitOnTerminationSignals(application);

    QWidget window;
    QString title = parser.value(nameOption);
    if (parser.isSet(osOption))
        title += QStringLiteral(" \u2013 ") + parser.value(osOption);
    window.setWindowTitle(title);
    window.setProperty("udid", parser.value(udidOption));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new simwindow::SimulatorScreen(dataFolder, &window));
    window.show();

    const int status = QApplication::exec();

    // Remove the pid file only while it still names this process: a new window may have
    // replaced it already.
    if (auto content = platform::readFile(pidFile); content && *content == pid + "\n")
        std::filesystem::remove(pidFile);
    return status;
}
