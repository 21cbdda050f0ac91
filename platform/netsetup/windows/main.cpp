// system-settings: the stand-in system's windows.
//
//   system-settings                     the System Settings window (Login Items & Extensions)
//   system-settings --proxy-question    the alert that asks whether Marrowind may add proxy
//                                       configurations
//
// Each is one window for the user's stand-in system: starting it while it already shows brings
// that window forward and exits. Both follow and write the state under ~/Library/NetworkSetup
// that the `netsetup` command writes. See ControlHooks.h for the test hook.

#include <functional>
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/netsetup/windows/ProxyQuestionWindow.h"
#include "platform/netsetup/windows/SystemSettingsWindow.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool question = application.arguments().contains(QStringLiteral("--proxy-question"));
    const QString kind = question ? QStringLiteral("proxy-question") : QStringLiteral("system-settings");
    const auto folder = netsetup::standin::stateFolder();
    const QString name = QStringLiteral("marrowind-%1-%2")
                             .arg(kind)
                             .arg(QString::number(std::hash<std::string>{}(folder.string()), 16));

    // The lock names the one window of this kind; a second start asks it to come forward.
    if (netsetup::standin::holdWindowLock(kind.toStdString()) < 0) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (socket.waitForConnected(200)) {
                socket.write("show\n");
                socket.waitForBytesWritten(1000);
                return 0;
            }
            QThread::msleep(100);
        }
        return 0;
    }
    QLocalServer::removeServer(name);
    QLocalServer server;
    server.listen(name);

    std::unique_ptr<QWidget> window;
    if (question)
        window = std::make_unique<ProxyQuestionWindow>();
    else
        window = std::make_unique<SystemSettingsWindow>();
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, &window] {
        while (auto* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            window->show();
            window->raise();
            window->activateWindow();
        }
    });
    window->show();
    window->raise();
    window->activateWindow();
    const int status = application.exec();
    window.reset();
    return status;
}
