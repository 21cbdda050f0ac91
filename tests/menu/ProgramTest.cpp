// The Tidewright program itself: "--reset-setup" runs only the reset, prints its line and exits 0;
// SIGTERM ends a running program through the orderly quit, also once an app's submenu was filled.
#include <csignal>

#include <QProcess>

#include <gtest/gtest.h>

#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

// `openItems`: the status menu items the program opens once it has them ($TDW_OPEN_MENU_ITEM).
QProcess* startTidewright(const QStringList& arguments, const QString& openItems = {}) {
    auto* process = new QProcess;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (!openItems.isEmpty())
        environment.insert("TDW_OPEN_MENU_ITEM", openItems);
    environment.remove("XCTestConfigurationFilePath");
    // The whole program ends while its shared pollers may have work in flight, whose frames the
    // process exit frees; leaks are checked where those services are owned and destroyed.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process->setProcessEnvironment(environment);
    // As a shell starts it: every signal at its default and none blocked, whatever the test runner
    // inherited (a hang-up it ignores would stay ignored).
    process->setChildProcessModifier([] {
        for (int number = 1; number < NSIG; ++number)
            ::signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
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

// An app's submenu holds custom rows (its App Info). Once it was filled, every way of quitting ends
// the program with 0, the menu's own Quit as much as the quit signals.
TEST(TidewrightProgram, QuitsWithZeroAfterAnAppSubmenuWasFilled) {
    testsupport::TemporaryHome home;
    const auto udid = testsupport::standin::bootedSimulator("Pocket Phone");
    testsupport::standin::installApp(udid, {.bundleIdentifier = "com.example.HarborNotes",
                                            .name = "Harbor Notes",
                                            .displayName = "Harbor Notes"});
    struct Case {
        const char* name;
        QString openItems;
        int signal; // 0: the menu's Quit ends it
    };
    for (const auto& item :
         {Case{"the menu's Quit", "Harbor Notes; Quit Marrowind", 0},
          Case{"SIGTERM", "Harbor Notes", SIGTERM}, Case{"SIGHUP", "Harbor Notes", SIGHUP}}) {
        SCOPED_TRACE(item.name);
        std::unique_ptr<QProcess> process(startTidewright({}, item.openItems));
        ASSERT_TRUE(process->waitForStarted(60000));
        QByteArray standardError;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                process->waitForReadyRead(100);
                standardError += process->readAllStandardError();
                return standardError.contains("opened Harbor Notes") ||
                       standardError.contains("could not open") || process->state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120)));
        ASSERT_TRUE(standardError.contains("Tidewright: opened Harbor Notes\n"))
            << standardError.toStdString();
        if (item.signal != 0)
            ::kill(static_cast<pid_t>(process->processId()), item.signal);
        ASSERT_TRUE(process->waitForFinished(120000));
        standardError += process->readAllStandardError();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << standardError.toStdString();
        EXPECT_EQ(process->exitCode(), 0) << standardError.toStdString();
        if (item.signal == 0)
            EXPECT_TRUE(standardError.contains("Tidewright: opened Quit Marrowind\n"));
    }
}
