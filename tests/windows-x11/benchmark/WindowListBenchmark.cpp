// Prints what one window-tracking pass costs over X11: the on-screen window list, the frontmost
// application and the focused window's title, with a number of stand-in simulator windows open.
// The tracker runs such a pass 30 times a second while the host app is frontmost. The window server
// keeps what it read until an event says it changed, so the figures are given twice: with nothing
// changed between calls (the idle case), and with another client retitling a window before each.
//
//   scripts/with-xserver build/tests/window-list-benchmark [WINDOWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <xcb/xcb.h>

#include "platform/system/Home.h"
#include "platform/windows/X11WindowServer.h"

namespace {

template <typename F> double microsecondsPerCall(int calls, F&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int windows = argc > 1 ? std::atoi(argv[1]) : 8;
    auto server = platform::X11WindowServer::connect();
    if (!server) {
        std::fputs("window-list-benchmark: no X server at $DISPLAY\n", stderr);
        return 1;
    }
    const auto scratch =
        platform::temporaryDirectory() / ("window-list-benchmark-" + std::to_string(::getpid()));
    const auto tool = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / ".." /
                      "bin" / "simulator-window";
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < windows; ++i) {
        const auto data = scratch / std::to_string(i) / "data";
        std::filesystem::create_directories(data);
        auto process = std::make_unique<QProcess>();
        process->start(QString::fromStdString(tool.string()),
                       {"--udid", QString::number(i), "--device-name", QString("iPhone %1").arg(i), "--data",
                        QString::fromStdString(data.string())});
        processes.push_back(std::move(process));
    }
    QElapsedTimer wait;
    wait.start();
    const auto simulatorWindows = [&] {
        int count = 0;
        for (const auto& window : server->onScreenWindows())
            count += window.bundleIdentifier == "com.apple.iphonesimulator" ? 1 : 0;
        return count;
    };
    while (simulatorWindows() < windows && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto listed = server->onScreenWindows();
    const std::int32_t pid = listed.empty() ? 0 : listed.front().ownerPID.value_or(0);

    constexpr int calls = 300;
    std::printf("on-screen windows listed: %zu (%d simulator windows)\n", listed.size(), windows);
    std::printf("nothing changed between calls:\n");
    std::printf("onScreenWindows():      %8.1f us per call\n",
                microsecondsPerCall(calls, [&] { (void)server->onScreenWindows(); }));
    std::printf("frontmostApplication(): %8.1f us per call\n",
                microsecondsPerCall(calls, [&] { (void)server->frontmostApplication(); }));
    std::printf("focusedWindowTitle():   %8.1f us per call\n",
                microsecondsPerCall(calls, [&] { (void)server->focusedWindowTitle(pid); }));
    std::printf("runningApplications():  %8.1f us per call\n", microsecondsPerCall(calls, [&] {
                    (void)server->runningApplications("com.apple.iphonesimulator");
                }));

    // Another client retitles the front window before each call and waits for a reply, so the
    // change has been handled (and its event sent) before the timed call.
    if (!listed.empty()) {
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        double total = 0;
        for (int i = 0; i < calls; ++i) {
            const std::string title = "Retitled " + std::to_string(i);
            xcb_change_property(other, XCB_PROP_MODE_REPLACE, listed.front().number, XCB_ATOM_WM_NAME,
                                XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
            std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
            total += microsecondsPerCall(1, [&] { (void)server->onScreenWindows(); });
        }
        xcb_disconnect(other);
        std::printf("a window retitled before each call:\n");
        std::printf("onScreenWindows():      %8.1f us per call\n", total / calls);
    }

    for (auto& process : processes) {
        process->terminate();
        process->waitForFinished(5000);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
