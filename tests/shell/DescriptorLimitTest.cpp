// The Tidewright program raises its soft limit of open descriptors to the hard one as it starts,
// so that a snapshot of deep app data is copied, and removed after a failure, whole.
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include <QProcess>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

// The soft and hard limits of open descriptors of process `pid`, as the kernel shows them.
std::pair<std::string, std::string> descriptorLimits(qint64 pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string label = "Max open files";
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with(label))
            continue;
        std::istringstream fields(line.substr(label.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

} // namespace

TEST(TidewrightStart, RaisesTheSoftDescriptorLimitToTheHardOne) {
    testsupport::TemporaryHome home;
    struct rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GT(files.rlim_max, 256u) << "no room to raise the limit in";

    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // With no display it starts on the offscreen platform and says when it is up.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath"})
        environment.remove(name);
    // The whole program ends while its shared pollers may have work in flight, whose frames the
    // process exit frees; leaks are checked where those services are owned and destroyed.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(environment);
    {
        // Started with a soft limit of 256, which it inherits.
        const testsupport::ScopedDescriptorLimit limit(256);
        process.start(QString::fromStdString((testsupport::toolDirectory() / "Tidewright").string()), {});
        ASSERT_TRUE(process.waitForStarted(60000));
    }
    QByteArray standardError;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        process.waitForReadyRead(100);
        standardError += process.readAllStandardError();
        return standardError.contains("no system tray") || process.state() != QProcess::Running;
    }));
    ASSERT_EQ(process.state(), QProcess::Running) << standardError.toStdString();
    const auto [soft, hard] = descriptorLimits(process.processId());

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(hard, std::to_string(files.rlim_max));
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(process.exitCode(), 0) << standardError.toStdString();
}
