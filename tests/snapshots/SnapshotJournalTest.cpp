// The snapshot store's journals between two running copies of the program: a journal another
// copy's recovery can see is already locked by the job that begins it, and only the holder of a
// journal's lock removes it.
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/snapshots/SnapshotJournal.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/Home.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace journal = SnapshotStore::journal;

namespace {

// A recovery in another process, run over and over until the test closes its end of a pipe (or a
// minute passes).
class RecoveringCopy {
public:
    RecoveringCopy() {
        int stop[2];
        EXPECT_EQ(::pipe(stop), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop[1]);
            ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            char byte = 0;
            while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN &&
                   std::chrono::steady_clock::now() < deadline)
                SnapshotStore::recoverInterrupted();
            ::_exit(0);
        }
        ::close(stop[0]);
        stop_ = stop[1];
    }
    ~RecoveringCopy() {
        ::close(stop_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

} // namespace

// A save's journal begun here while another copy recovers without pause: every journal is still
// there once begun, until its job removes it.
TEST(SnapshotJournal, AnotherCopysRecoveryNeverTakesAJournalBeingBegun) {
    testsupport::TemporaryHome home;
    fs::create_directories(journal::journalFolder());
    const auto appFolder = SnapshotStore::root() / "com.example.notes";
    int rounds = 0, lost = 0;
    {
        const RecoveringCopy others[3];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (; rounds < 5000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
            const auto id = platform::makeUUID();
            const auto file = journal::journalFolder() / (id + journal::journalSuffix);
            journal::Writer writer(file, {"save", (appFolder / id).string()});
            if (!fs::exists(file))
                ++lost;
            writer.remove();
        }
    }
    EXPECT_EQ(lost, 0) << "journals taken by the other copy's recovery in " << rounds << " rounds";
    EXPECT_GT(rounds, 100);
    EXPECT_TRUE(fs::is_empty(journal::journalFolder()));
}

// A journal left half-begun under its temporary name by a job cut off there goes at the next
// recovery; one that a job is beginning right now stays.
TEST(SnapshotJournal, RecoveryRemovesOnlyTheUnfinishedJournalsNoOneHolds) {
    testsupport::TemporaryHome home;
    const auto folder = journal::journalFolder();
    const auto stale = folder / ("STALE" + journal::temporarySuffix);
    const auto begun = folder / ("BEGUN" + journal::temporarySuffix);
    testsupport::writeText(stale, "save\t/x\n");
    testsupport::writeText(begun, "save\t/x\n");
    const int fd = ::open(begun.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    SnapshotStore::recoverInterrupted();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(begun));
    ::close(fd);
    SnapshotStore::recoverInterrupted();
    EXPECT_FALSE(fs::exists(begun));
}
