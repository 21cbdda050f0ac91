#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>

#include "app/capture/MovieSalvage.h"
#include "app/capture/ScreenRecorder.h"
#include "tests/capture/DamagedMovies.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `body` in a child process; answers its exit status, or -1 when it had not ended after
// `timeout` (it is killed then) or was killed.
int inChild(const std::function<int()>& body, std::chrono::seconds timeout) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A short H.264 movie without reordered pictures, as the recorder makes them.
fs::path referenceMovie(const fs::path& file) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xC81E28:s=64x64:r=30:d=0.3", "-c:v",
                  "libx264", "-bf", "0", "-pix_fmt", "yuv420p", QString::fromStdString(file.string())});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return file;
}

TEST(MovieSalvage, DamagedMoviesEndAtOnceWithNothingToSave) {
    testsupport::TemporaryHome home;
    const auto reference = referenceMovie(home.path() / "reference.mov");
    ASSERT_TRUE(ScreenRecorder::isFinishedMovie(reference));
    for (const auto& movie : damagedmovies::movies()) {
        SCOPED_TRACE(movie.name);
        const auto broken = home.path() / "tmp" / "broken.mov";
        const auto output = home.path() / "tmp" / "rebuilt.mov";
        std::ofstream(broken, std::ios::binary | std::ios::trunc) << movie.bytes;
        // In a child of its own, so that a walk that never ends fails here instead of holding the
        // test program.
        const int status = inChild(
            [&] {
                if (ScreenRecorder::isFinishedMovie(broken))
                    return 1;
                if (MovieSalvage::rebuild(broken, reference, output))
                    return 2;
                return fs::exists(output) ? 3 : 0;
            },
            60s);
        EXPECT_EQ(status, 0) << "-1: it did not end; 1: taken as finished; 2: rebuilt; 3: output left";
    }
}

std::vector<fs::path> salvageFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find("salvage-") != std::string::npos)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Another running copy rebuilds a killed recorder's movie while this one starts and sweeps.
TEST(MovieSalvage, TheStartUpSweepTakesOnlyRebuildsNoOneHolds) {
    testsupport::TemporaryHome home;
    const fs::path temporary = home.path() / "tmp";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        try {
            MovieSalvage::Workspace workspace(temporary, ".mov");
            for (const auto& file : {workspace.reference(), workspace.rebuilt()})
                std::ofstream(file) << "pictures";
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            [[maybe_unused]] const auto ended = ::read(done[0], &byte, 1); // until the test ends
        } catch (...) {
        }
        ::_exit(0);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0)
                return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{other};
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto held = salvageFiles(temporary);
    ASSERT_EQ(held.size(), 3u);

    // What rebuilds left when their program ended: a log no one holds, or none (it goes last).
    const std::string ended = "salvage-0A1B2C3D-0000-4000-8000-000000000001",
                      gone = "salvage-0A1B2C3D-0000-4000-8000-000000000002";
    for (const auto& name : {ended + ".mp4", ended + ".log", ended + "-rebuilt.mp4", gone + "-rebuilt.mov"})
        std::ofstream(temporary / name) << "pictures";

    MovieSalvage::sweep(temporary);
    EXPECT_EQ(salvageFiles(temporary), held);

    // Once that copy ends, however it ends, its rebuild is free to go.
    ::kill(other, SIGKILL);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    reap.pid = -1;
    ::close(ready[0]);
    ::close(done[1]);
    for (const auto& file : held)
        EXPECT_TRUE(fs::exists(file)) << file;
    MovieSalvage::sweep(temporary);
    EXPECT_TRUE(salvageFiles(temporary).empty()) << ::testing::PrintToString(salvageFiles(temporary));
}

} // namespace
