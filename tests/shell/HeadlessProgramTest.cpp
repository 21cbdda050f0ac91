// The Tidewright program on a machine with no display: it starts on the offscreen platform by
// itself and says so once.
#include <csignal>
#include <filesystem>
#include <fstream>

#include <QProcess>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

QProcess* startWithoutDisplay(const QStringList& arguments) {
    auto* process = new QProcess;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath"})
        environment.remove(name);
    // The whole program ends while its shared pollers may have work in flight, whose frames the
    // process exit frees; leaks are checked where those services are owned and destroyed.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process->setProcessEnvironment(environment);
    process->start(QString::fromStdString((testsupport::toolDirectory() / "Tidewright").string()), arguments);
    return process;
}

const QByteArray fallbackLine = "using the offscreen platform";

} // namespace

TEST(TidewrightWithoutDisplay, FallsBackToOffscreenAndSaysSoOnce) {
    testsupport::TemporaryHome home;
    {
        std::unique_ptr<QProcess> process(startWithoutDisplay({"--reset-setup"}));
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(process->readAllStandardOutput().toStdString(),
                  "Setup reset. Launch the app again to see the setup guide.\n");
        EXPECT_EQ(process->readAllStandardError().count(fallbackLine), 1);
    }
    // A full start stays up until asked to end, and says it once.
    std::unique_ptr<QProcess> process(startWithoutDisplay({}));
    ASSERT_TRUE(process->waitForStarted(60000));
    QByteArray standardError;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        process->waitForReadyRead(100);
        standardError += process->readAllStandardError();
        return standardError.contains("no system tray");
    }));
    EXPECT_EQ(process->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(60000));
    standardError += process->readAllStandardError();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << standardError.toStdString();
    EXPECT_EQ(standardError.count(fallbackLine), 1);
}

TEST(TidewrightWithoutDisplay, AQuitWaitsForTheWorkStillRunningInTheBackground) {
    // Every tool call is slow and marks itself while it runs: a quit meets one running on the
    // background pool, which must end before the program does and its statics go away.
    testsupport::TemporaryHome home;
    const auto tools = home.path() / "tools";
    const auto running = home.path() / "running";
    std::filesystem::create_directories(tools);
    std::filesystem::create_directories(running);
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::toolDirectory()))
        if (entry.path().filename() != "xcrun")
            std::filesystem::create_symlink(entry.path(), tools / entry.path().filename());
    std::ofstream(tools / "xcrun") << "#!/bin/sh\n"
                                   << "mark=" << running.string() << "/$$\n"
                                   << "touch \"$mark\"\n"
                                   << "sleep 1\n"
                                   << (testsupport::toolDirectory() / "xcrun").string() << " \"$@\"\n"
                                   << "status=$?\n"
                                   << "rm -f \"$mark\"\n"
                                   << "exit $status\n";
    std::filesystem::permissions(tools / "xcrun", std::filesystem::perms::owner_all);
    testsupport::ScopedVariable toolDirectory("TDW_TOOL_DIR", tools.string());

    std::unique_ptr<QProcess> process(startWithoutDisplay({}));
    ASSERT_TRUE(process->waitForStarted(60000));
    // Started in full (its quit path in place), with a tool call under way.
    QByteArray standardError;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        process->waitForReadyRead(100);
        standardError += process->readAllStandardError();
        return (standardError.contains("no system tray") && !std::filesystem::is_empty(running)) ||
               process->state() != QProcess::Running;
    }));
    ASSERT_EQ(process->state(), QProcess::Running) << standardError.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(60000));
    standardError += process->readAllStandardError();
    EXPECT_TRUE(std::filesystem::is_empty(running))
        << "the program ended while a tool call was still running";
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << standardError.toStdString();
}
