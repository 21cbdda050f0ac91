#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands/ProcessRunner.h"

TEST(ProcessRunner, ExitStatusDecidesAndOutputIsKeptWhole) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"success with output", "printf 'hello\\n'", "hello\n"},
        {"empty output is empty, not nothing", "exit 0", ""},
        {"full answer then exit 1 gives nothing", "printf '{\"devices\":{}}'; exit 1", std::nullopt},
        {"killed by a signal gives nothing", "printf partial; kill -9 $$", std::nullopt},
        {"standard error is not returned", "echo out; echo err >&2", "out\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runProcess("/bin/sh", {"-c", c.script}), c.expected) << c.name;
}

TEST(ProcessRunner, MissingOrNonExecutableFileGivesNothing) {
    EXPECT_EQ(runProcess("/nonexistent/tool", {}), std::nullopt);
    EXPECT_EQ(runProcess("/etc/hostname", {}), std::nullopt);
}

TEST(ProcessRunner, ArgumentsPassUnchangedWithoutAShell) {
    auto out = runProcess("/usr/bin/printf", {"%s|%s", "a b;$(touch /tmp/x)", "*"});
    EXPECT_EQ(out, "a b;$(touch /tmp/x)|*");
}

TEST(ProcessRunner, ManyMegabytesOnBothStreamsFinish) {
    // 8 MB on stdout and as much on stderr at once: neither pipe may block the other.
    auto out = runProcess(
        "/bin/sh", {"-c", "head -c 8388608 /dev/zero | tr '\\0' a & head -c 8388608 /dev/zero >&2; wait"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 8388608u);
    EXPECT_EQ(out->find_first_not_of('a'), std::string::npos);
}

TEST(ProcessRunner, ChildInheritsNoOtherDescriptors) {
    // A descriptor opened without close-on-exec must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(leaked) +
                                               " && echo open || echo closed"}),
              "closed\n");
    ::close(leaked);
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
    EXPECT_EQ(runProcess("/bin/cat", {}), "");
}

TEST(ProcessRunner, ChildStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
    // What this thread blocks and this process ignores stays here: the start blocks every signal
    // while the child shares this process's memory, and the child must not keep that mask.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    const auto status = runProcess("/bin/cat", {"/proc/self/status"});
    // This thread's mask is as it was.
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGUSR1));
    EXPECT_FALSE(sigismember(&now, SIGTERM));
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(status);
    for (const std::string field : {"SigBlk:\t", "SigIgn:\t"}) {
        const auto at = status->find(field);
        ASSERT_NE(at, std::string::npos) << field;
        EXPECT_EQ(status->substr(at + field.size(), 16), "0000000000000000") << field;
    }
}

TEST(ProcessRunner, AChildPastItsTimeLimitIsStoppedWithWhatItStarted) {
    // A child that never ends, one that closes its output and lingers, and one whose own child
    // keeps the output open: each is ended at the limit, its group with it.
    for (const std::string script : {"sleep 600", "exec >&-; sleep 600", "sleep 600 & wait"}) {
        const auto outcome = runProcessWithLimit("/bin/sh", {"-c", script}, std::chrono::milliseconds(300));
        EXPECT_TRUE(outcome.timedOut) << script;
        EXPECT_EQ(outcome.output, std::nullopt) << script;
    }
    const auto quick = runProcessWithLimit("/bin/sh", {"-c", "echo done"}, std::chrono::seconds(60));
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.output, "done\n");
}
