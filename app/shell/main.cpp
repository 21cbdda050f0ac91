/*
 * Runs a bare Qt event loop that outlives its last window.
 */
#include <csignal>

#include <QApplication>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return app.exec();
}
