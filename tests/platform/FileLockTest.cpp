// Locks taken without waiting, as running copies decide with them who serves: only a regular file
// of the user's own, in a folder of the user's own, is ever locked, and a lock goes with its
// holder, never on to a program the holder started.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/FileLock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using platform::FileLock;

TEST(FileLock, TakenWithoutWaitingOnlyOnAFileOfTheUsersOwn) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "Locks";
    const auto elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    testsupport::writeText(elsewhere / "target", "");
    fs::create_directory_symlink(elsewhere, home.path() / "linked");

    struct Case {
        const char* name;
        std::function<void()> arrange; // what is in the folder (or held) before the try
        fs::path folder;
        FileLock::Kind kind;
        bool make;
        bool held;
        int error; // when not held: the reason, or 0 for any refusal but another's hold
    };
    std::optional<FileLock> other;
    const auto holdOther = [&](FileLock::Kind kind) {
        return [&, kind] {
            other.emplace(FileLock::inOwnFolder(folder, "copy.lock", kind));
            ASSERT_TRUE(other->held());
        };
    };
    const std::vector<Case> cases = {
        {"free: made and taken", [] {}, folder, FileLock::Kind::exclusive, true, true, 0},
        {"held by another", holdOther(FileLock::Kind::exclusive), folder, FileLock::Kind::exclusive, true,
         false, EWOULDBLOCK},
        {"a shared hold beside a shared one", holdOther(FileLock::Kind::shared), folder,
         FileLock::Kind::shared, true, true, 0},
        {"an exclusive hold beside a shared one", holdOther(FileLock::Kind::shared), folder,
         FileLock::Kind::exclusive, true, false, EWOULDBLOCK},
        {"a shared hold beside an exclusive one", holdOther(FileLock::Kind::exclusive), folder,
         FileLock::Kind::shared, true, false, EWOULDBLOCK},
        {"missing, not to be made", [] {}, folder, FileLock::Kind::shared, false, false, ENOENT},
        {"a link in the file's place",
         [&] { fs::create_symlink(elsewhere / "target", folder / "copy.lock"); }, folder,
         FileLock::Kind::exclusive, true, false, ELOOP},
        {"a pipe in the file's place", [&] { ASSERT_EQ(::mkfifo((folder / "copy.lock").c_str(), 0600), 0); },
         folder, FileLock::Kind::exclusive, true, false, EPERM},
        {"a folder that is a link", [] {}, home.path() / "linked", FileLock::Kind::exclusive, true, false, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        item.arrange();
        const auto lock = FileLock::inOwnFolder(item.folder, "copy.lock", item.kind, item.make);
        EXPECT_EQ(lock.held(), item.held);
        if (!item.held && item.error != 0)
            EXPECT_EQ(lock.error(), item.error) << std::strerror(lock.error());
        if (!item.held && item.error == 0)
            EXPECT_NE(lock.error(), 0);
        // A refusal names the file, or the folder on the way to it, that it refused.
        if (!item.held)
            EXPECT_NE(lock.refusal().find(item.folder.string()), std::string::npos) << lock.refusal();
        else
            EXPECT_EQ(lock.refusal(), "");
        EXPECT_EQ(lock.heldElsewhere(), item.error == EWOULDBLOCK);
        if (!item.make)
            EXPECT_FALSE(fs::exists(folder / "copy.lock")) << "made though not to be";
        other.reset();
    }
    EXPECT_FALSE(fs::exists(elsewhere / "copy.lock")) << "made through a link";
}

// A lock kept until the process ends outlives its object; a program started while it is held
// does not hold it once the holder lets go.
TEST(FileLock, StaysWithItsHolderAlone) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "Locks";
    {
        auto kept = FileLock::inOwnFolder(folder, "kept.lock", FileLock::Kind::exclusive);
        ASSERT_TRUE(kept.held());
        kept.keepUntilExit();
    }
    EXPECT_TRUE(FileLock::inOwnFolder(folder, "kept.lock", FileLock::Kind::shared).heldElsewhere());

    pid_t child = -1;
    {
        const auto lock = FileLock::inOwnFolder(folder, "started.lock", FileLock::Kind::exclusive);
        ASSERT_TRUE(lock.held());
        child = ::fork();
        if (child == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
    }
    // The exec closes the child's copy of the descriptor; the kernel lets go of its lock a moment
    // after the new program is in place, so the lock is tried until it is free, within a bound
    // far beyond that moment.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return FileLock::inOwnFolder(folder, "started.lock", FileLock::Kind::exclusive).held();
    })) << "held on by the program started meanwhile";
    EXPECT_TRUE(testsupport::readText("/proc/" + std::to_string(child) + "/cmdline").starts_with("sleep"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
