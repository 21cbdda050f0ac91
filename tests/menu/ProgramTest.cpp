// The Tidewright program itself: "--reset-setup" runs only the reset, prints its line and exits 0;
// SIGTERM ends a running program through the orderly quit.
#include <csignal>

#include <QProcess>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

QProcess* startTidewright(const QStringList& arguments) {
    auto* process = new QProcess;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("XCTestConfigurationFilePath");
    // The whole program ends while its shared pollers may have work in flight, whose frames the
    // process exit frees; leaks are checked where those services are owned and destroyed.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process->setProcessEnvironment(environment);
    process->start(QString::fromStdString((testsupport::toolDirectory() / "Tidewright").string()), arguments);
    return process;
}

} // namespace

TEST(TidewrightProgram, ResetSetupPrintsItsLineAndExitsWithZero) {
    testsupport::TemporaryHome home;
    std::unique_ptr<QProcess> process(startTidewright({"--reset-setup"}));
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_EQ(process->readAllStandardOutput().toStdString(),
              "Setup reset. Launch the app again to see the setup guide.\n");
}

TEST(TidewrightProgram, TerminationSignalEndsTheProgramInOrder) {
    testsupport::TemporaryHome home;
    std::unique_ptr<QProcess> process(startTidewright({}));
    ASSERT_TRUE(process->waitForStarted(60000));
    // Started once it has said that the offscreen session has no tray.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        process->waitForReadyRead(100);
        return process->peek(1 << 16).contains("no system tray") ||
               process->readAllStandardError().contains("no system tray");
    }));
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
}
