// The folder size against an independent oracle (find's block counts), the tool runner's command
// lines, and the date and listing helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/cleaner/ScanHelpers.h"
#include "app/commands/ProcessRunner.h"
#include "tests/cleaner/CleanerFixture.h"
#include "tests/support/StandIn.h"

using namespace cleanertest;
namespace standin = testsupport::standin;

namespace {

// Sum of find's %b (512-byte blocks) over regular files, links not followed: what the folder size
// must equal.
std::int64_t findOracle(const fs::path& folder) {
    // Each matching name gives one line, so a file with two hard links is counted once per name.
    // The arguments go as a list without a shell; the \n is already a real newline when find
    // receives it.
    const auto output = runProcess("/usr/bin/find", {folder.string(), "-type", "f", "-printf", "%b\n"});
    EXPECT_TRUE(output.has_value());
    std::int64_t blocks = 0;
    // A failed run is read as empty text and sums to 0. The expectation above has then already
    // marked the test as failed.
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);)
        blocks += std::stoll(line);
    // The unit of %b is 512 bytes whatever block size the file system uses, so 24 blocks stand for
    // 12288 bytes.
    return blocks * 512;
}

// Writes the data in the middle of the file and leaves a hole on both sides. For a length of 1 <<
// 30 and 8192 bytes, the data starts at 536870912 and the rest occupies no blocks. The data must
// fit in the second half, or ftruncate would cut its end off. The assertions return from this
// helper only, not from the calling test.
void makeSparse(const fs::path& path, off_t length, std::size_t written) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(written, 'y');
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), length / 2), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
}

} // namespace

TEST(AllocatedSize, MatchesFindsBlockCountOnAMixedTree) {
    testsupport::TemporaryHome home;
    const auto root = home.path() / "tree";
    const auto big = home.path() / "big";
    // Lies outside the measured root and is reachable only through the two links below. Its 3 MiB
    // exceed the 1 MiB limit checked at the end, so following either link would show.
    writeFile(big / "payload", 3 << 20);
    writeFile(root / "a.txt", 5000);
    writeFile(root / ".hidden", 70000);
    writeFile(root / "Bundle.app/Contents/MacOS/Bundle", 123457);
    writeFile(root / "deep/er/and/deeper/file", 1);
    writeFile(root / "empty", 0);
    fs::create_directories(root / "empty-folder");
    // find prints the blocks for both names, so the size under test must also count this file
    // twice. The folder "deep" has to exist already, which the deeper file above sees to.
    fs::create_hard_link(root / "a.txt", root / "deep/hard-link");
    makeSparse(root / "sparse.img", off_t{1} << 30, 8192);
    fs::create_directory_symlink(big, root / "link-to-big");
    fs::create_symlink(big / "payload", root / "link-to-file");
    // Nobody writes to this pipe, so a walk that opened it for reading would block. find leaves it
    // out because it is not a regular file.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);

    const auto size = allocatedSize(root);
    EXPECT_EQ(size, findOracle(root));
    // Links are not followed, the sparse file counts its blocks, not its gigabyte.
    EXPECT_LT(size, 1 << 20);
    // Without this, a failed find and a walk that found nothing would agree on 0.
    EXPECT_GT(size, 0);
}

TEST(AllocatedSize, EdgeCases) {
    testsupport::TemporaryHome home;
    const auto file = writeFile(home.path() / "one", 10000);
    writeFile(home.path() / "big/payload", 1 << 20);
    // The expected 0 for this folder shows that neither the link's target nor the folder's own
    // blocks are counted.
    fs::create_directories(home.path() / "only-link");
    fs::create_directory_symlink(home.path() / "big", home.path() / "only-link/big");
    fs::create_directory_symlink(home.path() / "big", home.path() / "link-root");

    // A missing path measures as 0 and is not an error.
    EXPECT_EQ(allocatedSize(home.path() / "missing"), 0);
    EXPECT_EQ(allocatedSize(file), findOracle(file));
    // Allocation works in whole blocks: 10000 bytes need at least 20 blocks of 512, which is
    // 10240.
    EXPECT_GE(allocatedSize(file), 10000);
    EXPECT_EQ(allocatedSize(home.path() / "only-link"), 0);
    // Removing a link frees nothing, so a link measured on its own is 0 too.
    EXPECT_EQ(allocatedSize(home.path() / "link-root"), 0);
}

TEST(AllocatedSize, LeavesOutWhatItCannotRead) {
    // As root every folder is readable, so the walk runs in a child that has given up root, and
    // which could not pass through a private $TMPDIR.
    const testsupport::ReachableFolder reachable;
    const auto base = reachable.path() / "unreadable";
    writeFile(base / "open/readable", 20000);
    writeFile(base / "closed/secret", 50000);
    // The child may run under another user and group, so others need read and execute permission
    // here, on "open" and on the file in it. Otherwise "closed" would not be the only part it
    // cannot read.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base / "open/readable", fs::perms::owner_read | fs::perms::others_read);
    // With no permission bits even the owner is refused, so the test also works when it is not
    // started as root.
    fs::permissions(base / "closed", fs::perms::none);
    // Measured by the parent and on "open" alone, since find would stumble over "closed" as well
    // when not run as root.
    const auto expected = findOracle(base / "open");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. If either call fails, the child leaves without writing and the parent's
        // read comes up short.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(2);
        const auto size = allocatedSize(base);
        (void)!::write(pipeFds[1], &size, sizeof size);
        // Leaves without running destructors or the rest of the test program. A normal return
        // would let the child delete the shared folder and go on running tests.
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    // No size can be negative, so -1 never passes for a result.
    std::int64_t measured = -1;
    // The parent has closed its own write end by now. If the child ends without writing, read
    // therefore returns 0 instead of waiting forever.
    const auto got = ::read(pipeFds[0], &measured, sizeof measured);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Access has to come back before the removal, or remove_all could not empty this folder. Both
    // happen before the assertion below, which would leave the test early and the folder behind.
    fs::permissions(base / "closed", fs::perms::owner_all);
    fs::remove_all(base);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof measured));
    EXPECT_EQ(measured, expected);
}

TEST(RunTool, PassesTheCommandLineAsTheToolExpects) {
    testsupport::TemporaryHome home;
    platform::setEnvironmentValue("DEVELOPER_DIR", "/Somewhere/Xcode.app/Contents/Developer");
    EXPECT_EQ(runTool({"xcode-select", "-p"}, "/usr/bin/xcode-select"),
              "/Somewhere/Xcode.app/Contents/Developer\n");
    // Unset again so that the calls below do not run with the made-up folder.
    platform::setEnvironmentValue("DEVELOPER_DIR", std::nullopt);

    // Empties the record, so the comparison below sees exactly one call.
    standin::clearCalls();
    EXPECT_TRUE(runTool({"simctl", "runtime", "list", "-j"}, "/usr/bin/xcrun").has_value());
    EXPECT_EQ(standin::callArguments(),
              (std::vector<std::vector<std::string>>{{"simctl", "runtime", "list", "-j"}}));

    // A tool that fails gives no value at all, which callers can tell apart from empty output.
    standin::setFault("simctl runtime list", "fail");
    EXPECT_FALSE(runTool({"simctl", "runtime", "list", "-j"}, "/usr/bin/xcrun").has_value());
}

TEST(ScanHelpers, DatesListingsAndTilde) {
    testsupport::TemporaryHome home;
    using std::chrono::sys_days;
    using namespace std::chrono;
    const Date base = sys_days{2024y / May / 1} + 10h + 11min + 12s;
    EXPECT_EQ(parseISO8601("2024-05-01T10:11:12Z"), base);
    // 12:11:12 at two hours ahead of UTC is 10:11:12 UTC. The next line adds five hours to
    // 05:11:12 and also shows that the offset may lack its colon.
    EXPECT_EQ(parseISO8601("2024-05-01T12:11:12+02:00"), base);
    EXPECT_EQ(parseISO8601("2024-05-01T05:11:12-0500"), base);
    // Refused in turn: empty text, a date without time, a space in place of the T, month 13,
    // fractions of a second, and plain words.
    for (const auto* bad : {"", "2024-05-01", "2024-05-01 10:11:12Z", "2024-13-01T10:11:12Z",
                            "2024-05-01T10:11:12.5Z", "yesterday"})
        EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;

    // Created as b before a, so the sorted result cannot come from the order of creation.
    writeFile(home.path() / "list/b", 1);
    writeFile(home.path() / "list/a", 1);
    writeFile(home.path() / "list/.hidden", 1);
    fs::create_directories(home.path() / "list/c");
    const auto entries = visibleEntries(home.path() / "list");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].filename(), "a");
    EXPECT_EQ(entries[2].filename(), "c");
    EXPECT_TRUE(visibleEntries(home.path() / "missing").empty());

    EXPECT_EQ(abbreviatingWithTilde((home.path() / "Code/App.xcworkspace").string()),
              "~/Code/App.xcworkspace");
    // The home path is only a prefix of the name here, not a parent folder, so the text must stay
    // as it is.
    EXPECT_EQ(abbreviatingWithTilde(home.path().string() + "-other/x"), home.path().string() + "-other/x");
    EXPECT_EQ(abbreviatingWithTilde("/Applications/Xcode.app"), "/Applications/Xcode.app");

    const auto folder = home.path() / "dated";
    writeFile(folder / "inner/.recent", 1);
    // Dates are set after everything is written, because creating an entry renews the date of the
    // folder that holds it.
    setModified(folder / "inner/.recent", daysAgo(1));
    setModified(folder / "inner", daysAgo(50));
    setModified(folder, daysAgo(60));
    // The newest date belongs to a hidden file one level down, so neither the folder's own date
    // nor its visible entries would give it. modificationDate below reads only the folder's own 60
    // days.
    const auto newest = newestModificationDate(folder);
    ASSERT_TRUE(newest.has_value());
    EXPECT_LT(std::chrono::abs(*newest - daysAgo(1)), std::chrono::minutes(5));
    EXPECT_LT(std::chrono::abs(*modificationDate(folder) - daysAgo(60)), std::chrono::minutes(5));
    EXPECT_EQ(newestModificationDate(home.path() / "missing"), std::nullopt);
}
