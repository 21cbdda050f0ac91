#include <fstream>
#include <sstream>

#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system/ApplicationLock.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileLock.h"
#include "tests/support/TestSupport.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

int runOpen(const std::filesystem::path& open, const QStringList& arguments) {
    QProcess process;
    process.start(QString::fromStdString(open.string()), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return process.exitCode();
}

// A folder in `home` holding the open stand-in and, beside it, `application`, a shell script in
// the application's place.
std::filesystem::path openBeside(const testsupport::TemporaryHome& home, const std::string& application) {
    const auto dir = home.path() / "bin";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(testsupport::toolDirectory() / "open", dir / "open");
    std::ofstream(dir / "Tidewright") << application;
    std::filesystem::permissions(dir / "Tidewright", std::filesystem::perms::owner_all);
    return dir;
}

} // namespace

// The open stand-in starts the Tidewright beside it, detached, with its standard streams on
// /dev/null, and returns at once.
TEST(OpenTool, StartsTheApplicationBesideIt) {
    testsupport::TemporaryHome home;
    const auto marker = home.path() / "started";
    // A stand-in application that reports where its output goes and its session.
    const auto dir = openBeside(home, "#!/bin/sh\n"
                                      "out=$(readlink /proc/$$/fd/1)\n"
                                      "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
                                      "echo \"$out $sid $$\" > \"$0.report\"\n"
                                      "mv \"$0.report\" \"" +
                                          marker.string() + "\"\n");

    EXPECT_EQ(runOpen(dir / "open", {"-g", "-b", "com.corvantel.RezororeruZaz"}), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return std::filesystem::exists(marker); }));
    std::istringstream report(readFile(marker));
    std::string output, session;
    report >> output >> session;
    EXPECT_EQ(output, "/dev/null");
    EXPECT_NE(session, std::to_string(::getsid(0))) << "detached from the caller's session";

    EXPECT_EQ(runOpen(dir / "open", {"-b", "com.example.Other"}), 1);
    EXPECT_EQ(runOpen(dir / "open", {"-g"}), 1);
    EXPECT_EQ(runOpen(dir / "open", {"/tmp/file.txt"}), 1);
}

// While a copy runs for the home (it holds the application's lock), opening the application starts
// no other; once none runs, it starts one.
TEST(OpenTool, LeavesACopyThatRunsAsItIs) {
    testsupport::TemporaryHome home;
    const auto started = home.path() / "started";
    // A stand-in application that notes which opening started it.
    const auto dir = openBeside(home, "#!/bin/sh\necho \"$OPENING\" >> \"" + started.string() + "\"\n");
    const auto open = [&](const char* opening) {
        const testsupport::ScopedVariable variable("OPENING", opening);
        return runOpen(dir / "open", {"-g", "-b", "com.corvantel.RezororeruZaz"});
    };
    {
        const auto running =
            platform::homeLock(platform::applicationLockName, platform::FileLock::Kind::exclusive);
        ASSERT_TRUE(running.held()) << running.refusal();
        EXPECT_EQ(open("while one runs"), 0);
    }
    EXPECT_EQ(open("with none running"), 0);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return readFile(started).find("with none running") != std::string::npos; }));
    EXPECT_EQ(readFile(started), "with none running\n");
}
