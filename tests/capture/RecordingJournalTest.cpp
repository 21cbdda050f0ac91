/*
 * Checks a recording journal that several processes share: parallel writes, a damaged file, and
 * finding an owner's temporary folder through its lock. Each test starts with a TemporaryHome, and
 * real child processes play the other running copies. The parent starts them, waits for them or
 * for their lock, and judges the outcome through RecordingJournal's own functions and the files on
 * disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/capture/RecordingJournal.h"
#include "platform/system/Home.h"
#include "tests/support/TestSupport.h"

namespace {

// Two running copies write the journal at once: every entry each of them put is kept.
TEST(RecordingJournal, TwoRunningCopiesWritingAtOnceKeepEveryEntry) {
    testsupport::TemporaryHome home;
    constexpr int writes = 200;
    // A starting gate: no byte is ever written. Each child closes its own write end and blocks in
    // read() until the parent closes the last one after both forks. A child that kept its write
    // end open would never see the end of the pipe.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> copies;
    for (const std::string copy : {"first", "second"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char byte = 0;
            [[maybe_unused]] const auto go = ::read(start[0], &byte, 1); // both begin together
            // Failures are counted and returned as the exit status, since a gtest failure recorded
            // in the child would not reach the parent.
            int failed = 0;
            for (int i = 0; i < writes; ++i) {
                RecordingJournal::Entry entry;
                // The ids differ between the copies, "first-0" to "first-199" and "second-0" to
                // "second-199", so an entry lost to the other copy's write shows up as a missing
                // id.
                entry.id = copy + "-" + std::to_string(i);
                entry.deviceID = "D";
                entry.cleanedStatusBar = true;
                failed += RecordingJournal::put(entry) ? 0 : 1;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        copies.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]); // go
    for (const pid_t pid : copies) {
        int status = -1;
        // Each write waits for the disk; generous for a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        // With WNOHANG, waitpid() returns 0 while the child still runs, which lets the loop watch
        // the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            ::usleep(10000);
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write reported failure";
    }
    std::set<std::string> ids;
    for (const auto& entry : RecordingJournal::entries())
        ids.insert(entry.id);
    // 2 × 200 = 400 distinct ids; a single overwritten entry would leave 399.
    EXPECT_EQ(ids.size(), 2u * writes);
    EXPECT_TRUE(ids.contains("first-0") && ids.contains("first-199") && ids.contains("second-0") &&
                ids.contains("second-199"));
}

// A journal this did not write is never written over: it is set aside whole first.
TEST(RecordingJournal, ADamagedJournalIsSetAsideBeforeAWrite) {
    testsupport::TemporaryHome home;
    // The length is given because the second byte is zero, where a plain C string would end.
    const std::string damaged("\x8f\x00{\"recordings\": [\xff", 16);
    testsupport::writeText(RecordingJournal::file(), damaged);
    // A damaged journal reads as empty, yet the put() below must still preserve its bytes.
    EXPECT_TRUE(RecordingJournal::entries().empty());
    RecordingJournal::Entry entry;
    entry.id = "next";
    entry.cleanedStatusBar = true;
    ASSERT_TRUE(RecordingJournal::put(entry));
    EXPECT_EQ(
        testsupport::readText(RecordingJournal::file().parent_path() / "Recording Journal (set aside).json"),
        damaged);
    EXPECT_EQ(RecordingJournal::entries(), std::vector<RecordingJournal::Entry>{entry});
}

// An owner's lock names its temporary folder only while a running copy holds it, and only the
// folder that copy took from the environment it started with: a lock is a file anyone could write.
TEST(RecordingJournal, AnOwnersLockNamesOnlyTheTemporaryFolderOfTheCopyHoldingIt) {
    namespace fs = std::filesystem;
    testsupport::TemporaryHome home;
    const fs::path owners = RecordingJournal::file().parent_path() / "Recording Owners";
    // Both folders are created, so an empty answer below cannot come from a folder that does not
    // exist.
    const fs::path named = home.path() / "their tmp", other = home.path() / "Documents";
    fs::create_directories(named);
    fs::create_directories(other);
    fs::create_directories(owners);
    struct Case {
        std::string name;
        // Without a value no process is started and the lock file lies there unheld.
        std::optional<fs::path> holder; // the temporary folder of the copy holding the lock
        std::optional<fs::path> answer;
    };
    const std::vector<Case> cases{
        {"held by the copy that started with it", named, named},
        {"held by a copy that started with another", other, std::nullopt},
        {"held by no one", std::nullopt, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string owner = platform::makeUUID();
        const fs::path lock = owners / (owner + ".lock");
        // The lock's text is the same in every case; only the holder and its TMPDIR vary. In the
        // second case text and environment disagree, so no folder is expected.
        testsupport::writeText(lock, named.string());
        pid_t holder = -1;
        if (item.holder) {
            const std::string variable = "TMPDIR=" + item.holder->string();
            holder = ::fork();
            if (holder == 0) {
                // TMPDIR is the holder's whole environment. With `--no-fork`, flock turns into
                // sleep within the same process, so the forked pid is the one holding the lock and
                // killing it releases the lock.
                char* const environment[] = {const_cast<char*>(variable.c_str()), nullptr};
                ::execle("/usr/bin/flock", "flock", "--no-fork", "-x", lock.c_str(), "/usr/bin/sleep", "600",
                         static_cast<char*>(nullptr), environment);
                ::_exit(127);
            }
            // Tries the lock without blocking: a refusal means someone else has it. If the try
            // succeeds, close() gives the lock back at once, so the holder can still take it.
            const auto held = [&] {
                const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                if (fd >= 0)
                    ::close(fd);
                return taken;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!held() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Asked once more because the loop also ends at the deadline.
            EXPECT_TRUE(held());
        }
        // Must come before the kill below, while the holder is still running.
        EXPECT_EQ(RecordingJournal::temporaryOfOwner(owner), item.answer);
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        fs::remove(lock);
    }
}

} // namespace
