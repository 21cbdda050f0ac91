/*
 * Runs the `xcrun` tool from the tests' tool directory as a child process and checks how its two
 * screen recorders, simctl's and devicectl's, start, stop and fail. Each test makes a
 * TemporaryHome, adds a simulator or device, and then builds a Recorder, which launches the tool
 * in its constructor. Where a recording should run, the test waits for its start message on
 * standard error, sends a signal and collects the exit code with finish(). probe() then reads the
 * movie through ffprobe, and setMode() picks how a recorder started after it misbehaves.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <QProcess>

#include "platform/xcrun/state/DeviceSet.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

// Starts "simctl io <udid> recordVideo ... <file>" and waits until it says it records.
struct Recorder {
    QProcess process;
    // Standard error gathered so far. Reading takes the bytes out of the process, so waitFor() and
    // finish() both append here and a test can still search the whole output at the end.
    std::string err;

    // Passes `--force`, so a file already at the path is replaced.
    Recorder(const std::string& udid, const fs::path& file)
        : Recorder(QStringList{"simctl", "io", QString::fromStdString(udid), "recordVideo", "--codec=h264",
                               "--display=internal", "--force", QString::fromStdString(file.string())}) {}
    explicit Recorder(const QStringList& arguments) {
        process.start(QString::fromStdString((testsupport::toolDirectory() / "xcrun").string()), arguments);
        process.waitForStarted();
    }
    // The wait also ends when the process does, so a recorder that fails early need not use up the
    // whole wait. The second search tells that ending from the text having arrived.
    bool waitFor(const std::string& text) {
        return testsupport::spinUntil([&] {
                   // This watches standard output, QProcess's default read channel, so it may run
                   // its full 50 ms; its result is ignored and standard error is read either way.
                   process.waitForReadyRead(50);
                   err += process.readAllStandardError().toStdString();
                   return err.find(text) != std::string::npos || process.state() == QProcess::NotRunning;
               }) &&
               err.find(text) != std::string::npos;
    }
    // Gives -1 when the process was ended by a signal, as its exit code means nothing then.
    int finish() {
        process.waitForFinished(60000);
        // Picks up what came after the last waitFor(), such as the closing "Wrote video to" line.
        err += process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// Gives one key=value line per field. `-count_frames` has ffprobe decode the stream, so
// nb_read_frames is a real count and not a figure from the header.
std::string probe(const fs::path& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
                              QString::fromStdString(file.string())});
    ffprobe.waitForFinished(60000);
    return ffprobe.exitCode() == 0 ? ffprobe.readAllStandardOutput().toStdString() : "unreadable";
}

// The stream truncates the file and closes at the end of the statement, so the mode is in place
// before the next Recorder starts and holds until the next call.
void setMode(const std::string& mode) {
    std::ofstream(xcrun::coreSimulatorDirectory() / "xcrun-recorder") << mode;
}

TEST(RecordVideoStandIn, RecordsTheScreenUntilInterruptedAndFinishesTheMovie) {
    testsupport::TemporaryHome home;
    const auto udid = standin::bootedSimulator("Phone", "iPhone 16");
    const auto file = home.path() / "movie.mov";
    // Three bytes, hence the wait below for a size above 3: only then has the recorder written
    // data of its own.
    std::ofstream(file) << "old";

    Recorder recorder(udid, file);
    ASSERT_TRUE(recorder.waitFor("Recording started")) << recorder.err;
    // Some frames are encoded before the interrupt arrives.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(file) && fs::file_size(file) > 3; }));
    ::kill(static_cast<pid_t>(recorder.process.processId()), SIGINT);
    EXPECT_EQ(recorder.finish(), 0) << recorder.err;
    EXPECT_NE(recorder.err.find("Wrote video to: " + file.string()), std::string::npos) << recorder.err;
    const auto info = probe(file);
    EXPECT_NE(info.find("codec_name=h264"), std::string::npos) << info;
    EXPECT_NE(info.find("width=1178\nheight=2556"), std::string::npos) << info;
    // Matches only a count that begins with 0; ten frames would print as nb_read_frames=10 and
    // pass.
    EXPECT_EQ(info.find("nb_read_frames=0"), std::string::npos) << info;
    // Without --force an existing movie is refused.
    const auto refused = standin::run({"simctl", "io", udid, "recordVideo", file.string()});
    EXPECT_EQ(refused.exitStatus, 1);
}

TEST(RecordVideoStandIn, FailureSwitches) {
    testsupport::TemporaryHome home;
    const auto udid = standin::bootedSimulator("Phone", "iPhone 16");

    setMode("exits");
    {
        const auto file = home.path() / "exits.mov";
        Recorder recorder(udid, file);
        // No signal is sent: in this mode the recorder ends by itself.
        EXPECT_EQ(recorder.finish(), 1);
        EXPECT_FALSE(fs::exists(file));
    }

    setMode("writes-nothing");
    {
        const auto file = home.path() / "empty.mov";
        Recorder recorder(udid, file);
        ASSERT_TRUE(recorder.waitFor("Recording started")) << recorder.err;
        ::kill(static_cast<pid_t>(recorder.process.processId()), SIGINT);
        EXPECT_EQ(recorder.finish(), 0);
        ASSERT_TRUE(fs::exists(file));
        // Exit code 0 with an empty file: the exit code alone does not prove there is a movie.
        EXPECT_EQ(fs::file_size(file), 0u);
    }

    setMode("ignores-interrupt");
    {
        const auto file = home.path() / "stuck.mov";
        Recorder recorder(udid, file);
        ASSERT_TRUE(recorder.waitFor("Recording started")) << recorder.err;
        // exists() comes first because file_size() throws for a missing path.
        ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(file) && fs::file_size(file) > 3; }));
        ::kill(static_cast<pid_t>(recorder.process.processId()), SIGINT);
        // Still recording after the interrupt has been delivered and passed over.
        EXPECT_FALSE(recorder.process.waitForFinished(1500));
        ::kill(static_cast<pid_t>(recorder.process.processId()), SIGTERM);
        // Either a non-zero exit code or finish()'s -1 for a death by signal will do.
        EXPECT_NE(recorder.finish(), 0);
        EXPECT_EQ(probe(file), "unreadable");
    }
}

// "devicectl device capture screen-record", as the recorder runs it for a connected device.
QStringList screenRecord(const std::string& device, const fs::path& file) {
    return {"devicectl",
            "device",
            "capture",
            "screen-record",
            "--device",
            QString::fromStdString(device),
            "--destination",
            QString::fromStdString(file.string()),
            "--codec",
            "h264",
            "-q"};
}

TEST(RecordVideoStandIn, DeviceScreenRecordFinishesAnMPEG4MovieOnInterrupt) {
    testsupport::TemporaryHome home;
    const auto device = standin::attachDevice("Pocket", {"--product-type", "iPhone17,3"});
    const auto file = home.path() / "device.mp4";
    Recorder recorder(screenRecord(device, file));
    ASSERT_TRUE(recorder.waitFor("Recording started")) << recorder.err;
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(file) && fs::file_size(file) > 3; }));
    ::kill(static_cast<pid_t>(recorder.process.processId()), SIGINT);
    EXPECT_EQ(recorder.finish(), 0) << recorder.err;
    const auto info = probe(file);
    // rfind() with position 0 tests for a prefix, so the output must open with exactly these three
    // lines; the frame count follows them.
    EXPECT_EQ(info.rfind("codec_name=h264\nwidth=1178\nheight=2556\n", 0), 0u) << info;
    EXPECT_EQ(info.find("nb_read_frames=0"), std::string::npos) << info;

    // The switches of simctl's recorder hold here too; a device without the feature says so.
    setMode("exits");
    Recorder exits(screenRecord(device, home.path() / "exits.mp4"));
    EXPECT_EQ(exits.finish(), 1);
    EXPECT_FALSE(fs::exists(home.path() / "exits.mp4"));
    // Replaces the "exits" mode, under which the next recorder would also return 1 and hide
    // whether the device's capabilities caused the refusal.
    setMode("");
    const auto old =
        standin::attachDevice("Old", {"--capabilities", "com.apple.coredevice.feature.screenshot"});
    Recorder refused(screenRecord(old, home.path() / "old.mp4"));
    EXPECT_EQ(refused.finish(), 1);
    EXPECT_NE(refused.err.find("com.apple.coredevice.feature.screenrecording"), std::string::npos)
        << refused.err;
}

} // namespace
