#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "app/capture/RecordingJournal.h"
#include "tests/support/TestSupport.h"

namespace {

// Two running copies write the journal at once: every entry each of them put is kept.
TEST(RecordingJournal, TwoRunningCopiesWritingAtOnceKeepEveryEntry) {
    testsupport::TemporaryHome home;
    constexpr int writes = 200;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> copies;
    for (const std::string copy : {"first", "second"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char byte = 0;
            [[maybe_unused]] const auto go = ::read(start[0], &byte, 1); // both begin together
            int failed = 0;
            for (int i = 0; i < writes; ++i) {
                RecordingJournal::Entry entry;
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
    EXPECT_EQ(ids.size(), 2u * writes);
    EXPECT_TRUE(ids.contains("first-0") && ids.contains("first-199") && ids.contains("second-0") &&
                ids.contains("second-199"));
}

// A journal this did not write is never written over: it is set aside whole first.
TEST(RecordingJournal, ADamagedJournalIsSetAsideBeforeAWrite) {
    testsupport::TemporaryHome home;
    const std::string damaged("\x8f\x00{\"recordings\": [\xff", 16);
    testsupport::writeText(RecordingJournal::file(), damaged);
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

} // namespace
