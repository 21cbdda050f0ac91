// Whole-tree copies and removals on real files in a temporary home: a copy matches `cp -a` of the
// same tree, links are never followed, refusals leave what they name, and locked folders are
// opened up (only inside the tree) by a removal that is allowed to. Permissions are checked as an
// unprivileged user: a test run as root drops to "nobody" in a child process for them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/FileTree.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readText;
using testsupport::writeText;

// Runs a shell command line; answers its output, nothing when it fails.
std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Every entry below `folder`: path, type, mode, modification time and link target.
std::string listing(const fs::path& folder) {
    return shell("cd " + quoted(folder) + " && find . -printf '%p %y %m %T@ %l\\n' | sort")
        .value_or("<unlistable>");
}

// What lies outside the trees and must survive every operation on them.
struct Outside {
    fs::path folder;
    explicit Outside(const fs::path& home)
        : folder(home / "outside") {
        writeText(folder / "keep.txt", "keep");
        writeText(folder / "sub/deep.txt", "deep");
    }
    void expectIntact() const {
        EXPECT_EQ(readText(folder / "keep.txt"), "keep");
        EXPECT_EQ(readText(folder / "sub/deep.txt"), "deep");
    }
};

// A tree with what a copy has to keep and a removal must not follow: nested and wide folders (more
// entries than one thread takes at a time), modes, old times, a read-only folder with content, and
// links relative, absolute and dangling, to files and to a folder outside.
void fillTree(const fs::path& root, const Outside& outside) {
    writeText(root / "a.txt", "alpha");
    writeText(root / "exec.sh", "#!/bin/sh\n");
    fs::permissions(root / "exec.sh", fs::perms(0755));
    writeText(root / "private", std::string(300000, 'p'));
    fs::permissions(root / "private", fs::perms(0600));
    fs::path deep = root / "deep";
    for (int level = 0; level < 30; ++level)
        deep /= "l" + std::to_string(level);
    writeText(deep / "bottom.txt", "bottom");
    for (int i = 0; i < 300; ++i)
        writeText(root / "wide" / ("f" + std::to_string(i)), std::to_string(i));
    fs::create_directories(root / "wide/sub");
    writeText(root / "locked/inside/file", "locked");
    fs::create_symlink("a.txt", root / "relative-link");
    fs::create_symlink(outside.folder / "keep.txt", root / "wide/file-out");
    fs::create_directory_symlink(outside.folder, root / "deep/folder-out");
    fs::create_symlink(root / "nothing-here", root / "dangling");
    fs::create_directories(root / "empty");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& item :
         {root / "a.txt", root / "locked/inside/file", deep, root / "wide", root / "empty"})
        fs::last_write_time(item, old);
    fs::permissions(root / "locked/inside", fs::perms(0500));
    fs::permissions(root / "locked", fs::perms(0550));
}

// Runs `work` as an unprivileged user that owns `tree`: in a child as "nobody" when this runs as
// root (the tree is handed to it first), directly otherwise. Answers what `work` answered.
int unprivileged(const fs::path& tree, const std::function<int()>& work) {
    if (::geteuid() != 0)
        return work();
    EXPECT_TRUE(shell("chown -R -h 65534:65534 " + quoted(tree)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(200);
        // The child never returns into the test program: a throw would run the remaining tests in
        // it, as the other user.
        int code = 201;
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

} // namespace

TEST(FileTree, CopyMatchesCpAAndFollowsNoLink) {
    testsupport::TemporaryHome home;
    const Outside outside(home.path());
    const auto source = home.path() / "source";
    fillTree(source, outside);

    platform::copyTree(source, home.path() / "copy");
    ASSERT_TRUE(shell("cp -a " + quoted(source) + " " + quoted(home.path() / "by-cp")));

    EXPECT_EQ(listing(home.path() / "copy"), listing(home.path() / "by-cp"));
    EXPECT_TRUE(shell("diff -r --no-dereference " + quoted(source) + " " + quoted(home.path() / "copy")));
    EXPECT_EQ(fs::read_symlink(home.path() / "copy/deep/folder-out"), outside.folder);
    outside.expectIntact();

    // A single file and a single link copy as themselves, under another name.
    platform::copyTree(source / "private", home.path() / "private-copy");
    EXPECT_EQ(readText(home.path() / "private-copy"), readText(source / "private"));
    EXPECT_EQ(fs::status(home.path() / "private-copy").permissions(), fs::perms(0600));
    platform::copyTree(source / "dangling", home.path() / "link-copy");
    EXPECT_EQ(fs::read_symlink(home.path() / "link-copy"), source / "nothing-here");
}

// A copy that opens every folder again for the work queued inside it, rather than holding it
// open, gives the same tree.
TEST(FileTree, CopyThatOpensFoldersAgainMatchesCpA) {
    testsupport::TemporaryHome home;
    const Outside outside(home.path());
    const auto source = home.path() / "source";
    fillTree(source, outside);
    for (int i = 0; i < 40; ++i)
        writeText(source / "many" / ("sub" + std::to_string(i)) / "f", std::to_string(i));
    ASSERT_TRUE(shell("cp -a " + quoted(source) + " " + quoted(home.path() / "by-cp")));

    const int held = platform::setHeldCopySources(0);
    EXPECT_NO_THROW(platform::copyTree(source, home.path() / "copy"));
    platform::setHeldCopySources(held);

    EXPECT_EQ(listing(home.path() / "copy"), listing(home.path() / "by-cp"));
    EXPECT_TRUE(shell("diff -r --no-dereference " + quoted(source) + " " + quoted(home.path() / "copy")));
    outside.expectIntact();
}

// Trees of 560 levels copy and go under a limit of 1,024 descriptors: a plain chain, and one with
// a side folder at every level whose queued copy keeps its level's source in use.
TEST(FileTree, TreesOf560LevelsCopyAndGoUnder1024Descriptors) {
    testsupport::TemporaryHome home;
    constexpr int levels = 560;
    const auto chain = home.path() / "chain";
    const auto branched = home.path() / "branched";
    fs::path chainLevel = chain, branchedLevel = branched;
    fs::create_directory(chain);
    fs::create_directory(branched);
    for (int level = 0; level < levels; ++level) {
        fs::create_directory(branchedLevel / "s");
        std::ofstream(branchedLevel / "s" / "f") << level;
        chainLevel /= "d";
        branchedLevel /= "d";
        fs::create_directory(chainLevel);
        fs::create_directory(branchedLevel);
    }
    std::ofstream(chainLevel / "bottom.txt") << "bottom";
    std::ofstream(branchedLevel / "bottom.txt") << "bottom";

    for (const auto& tree : {chain, branched}) {
        const auto copy = home.path() / (tree.filename().string() + "-copy");
        {
            const testsupport::ScopedDescriptorLimit limit(1024);
            EXPECT_NO_THROW(platform::copyTree(tree, copy)) << tree;
        }
        EXPECT_TRUE(shell("diff -r " + quoted(tree) + " " + quoted(copy))) << tree;
        EXPECT_EQ(listing(copy), listing(tree));
        {
            const testsupport::ScopedDescriptorLimit limit(1024);
            EXPECT_FALSE(platform::removeTree(copy)) << tree;
        }
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST(FileTree, CopyRefusals) {
    testsupport::TemporaryHome home;
    const auto source = home.path() / "source";
    writeText(source / "a/file", "x");
    ASSERT_EQ(::mkfifo((source / "a/pipe").c_str(), 0600), 0);
    fs::create_directories(home.path() / "taken");

    const auto errorOf = [](const fs::path& from, const fs::path& to) {
        try {
            platform::copyTree(from, to);
        } catch (const fs::filesystem_error& error) {
            return error.code();
        }
        return std::error_code();
    };
    struct Case {
        fs::path from, to;
        std::errc error;
    } cases[] = {
        {source, home.path() / "copy", std::errc::not_supported}, // a FIFO below: not copied, not opened
        {source / "a/pipe", home.path() / "pipe", std::errc::not_supported},
        {source / "a", home.path() / "taken", std::errc::file_exists},
        {source / "a/file", home.path() / "taken", std::errc::file_exists},
        {source / "missing", home.path() / "copy2", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.from, c.to), std::make_error_code(c.error)) << c.from << " -> " << c.to;
    EXPECT_TRUE(fs::is_empty(home.path() / "taken"));
}

TEST(FileTree, RemovalFollowsNoLink) {
    testsupport::TemporaryHome home;
    const Outside outside(home.path());
    const auto tree = home.path() / "tree";
    fillTree(tree, outside);
    fs::permissions(tree / "locked", fs::perms(0750)); // this test is about links, not permissions
    fs::permissions(tree / "locked/inside", fs::perms(0700));
    fs::create_directory_symlink(outside.folder, home.path() / "top-link");

    EXPECT_FALSE(platform::removeTree(home.path() / "missing"));
    EXPECT_FALSE(platform::removeTree(home.path() / "missing/below"));
    // A link at the top goes as a link.
    EXPECT_FALSE(platform::removeTree(home.path() / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "top-link")));
    outside.expectIntact();

    EXPECT_FALSE(platform::removeTree(tree.string() + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    outside.expectIntact();
    EXPECT_TRUE(fs::exists(home.path() / "outside"));
    EXPECT_EQ(platform::removeTree(home.path() / ".."), std::errc::invalid_argument);
}

// Locked folders stop a plain removal with the permission error and are opened up by one that may
// unlock them; the folder that holds the tree is never changed, so a tree in a locked folder stays.
TEST(FileTree, LockedFoldersAreOpenedUpOnlyInsideTheTree) {
    testsupport::TemporaryHome home;
    const Outside outside(home.path());
    // Not in the home: "nobody" could not pass through a private $TMPDIR to reach it.
    const testsupport::ReachableFolder reachable;
    const auto work = reachable.path() / "work";
    fillTree(work / "plain", outside);
    fillTree(work / "unlocking", outside);
    writeText(work / "locked-holder/tree/file", "x");
    fs::permissions(work / "locked-holder/tree", fs::perms(0000));
    fs::permissions(work / "locked-holder", fs::perms(0500));

    const int result = unprivileged(work, [&] {
        int step = 1;
        if (platform::removeTree(work / "plain") != std::errc::permission_denied)
            return step;
        ++step;
        if (!fs::exists(work / "plain/locked/inside/file"))
            return step;
        ++step;
        if (const auto error = platform::removeTree(work / "unlocking", {.unlockFolders = true}))
            return step;
        ++step;
        if (fs::exists(fs::symlink_status(work / "unlocking")))
            return step;
        ++step;
        if (platform::removeTree(work / "locked-holder/tree", {.unlockFolders = true}) !=
            std::errc::permission_denied)
            return step;
        return 0;
    });
    EXPECT_EQ(result, 0) << "failed at step " << result;
    struct stat info {};
    ASSERT_EQ(::lstat((work / "locked-holder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0500u);
    EXPECT_TRUE(fs::exists(work / "locked-holder/tree/file"));
    outside.expectIntact();
    shell("chmod -R u+rwx " + quoted(work)); // so that the home can go
}

// Trees of 1,000 levels go at once under a limit of 64 descriptors, far below one per level: a
// plain chain, one with a side folder and a link out at every level, and one whose deepest folders
// are locked, which a removal that may unlock opens up on its way down.
TEST(FileTree, TreesOf1000LevelsGoUnder64Descriptors) {
    testsupport::TemporaryHome home;
    const Outside outside(home.path());
    constexpr int levels = 1000;
    const auto work = home.path() / "work";
    fs::path chainLevel = work / "chain", branchedLevel = work / "branched", lockedLevel = work / "locked";
    std::vector<fs::path> lockedFolders;
    for (const auto& top : {chainLevel, branchedLevel, lockedLevel})
        fs::create_directories(top);
    for (int level = 0; level < levels; ++level) {
        fs::create_directory(branchedLevel / "s");
        std::ofstream(branchedLevel / "s" / "f") << level;
        fs::create_directory_symlink(outside.folder, branchedLevel / "out");
        chainLevel /= "d";
        branchedLevel /= "d";
        lockedLevel /= "d";
        for (const auto& folder : {chainLevel, branchedLevel, lockedLevel})
            fs::create_directory(folder);
        if (level >= levels - 3)
            lockedFolders.push_back(lockedLevel);
    }
    std::ofstream(lockedLevel / "bottom.txt") << "bottom";
    for (auto folder = lockedFolders.rbegin(); folder != lockedFolders.rend(); ++folder)
        fs::permissions(*folder, fs::perms(0500));

    // In a child that works from inside `work` (entered before it drops root, so that a temporary
    // folder other users can't reach does not matter) with relative paths, as the tree's owner.
    if (::geteuid() == 0)
        ASSERT_TRUE(shell("chown -R -h 65534:65534 " + quoted(work)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(work.c_str()) != 0)
            ::_exit(200);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(201);
        struct rlimit files {};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
            ::_exit(202);
        int step = 1;
        for (const fs::path tree : {"chain", "branched"}) {
            if (platform::removeTree(tree) || fs::exists(fs::symlink_status(tree)))
                ::_exit(step);
            ++step;
        }
        if (platform::removeTree("locked", {.unlockFolders = true}) ||
            fs::exists(fs::symlink_status("locked")))
            ::_exit(step);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    EXPECT_EQ(result, 0) << "failed at step " << result;
    EXPECT_TRUE(fs::is_empty(work));
    outside.expectIntact();
    shell("chmod -R u+rwx " + quoted(work)); // so that the home can go
}

// Empty folders that can't be opened (modes 0000 and 0300) go as `rm -rf` removes them, whether
// or not the removal may unlock: the folder removed itself, one inside a tree, and one at the
// bottom of a chain deeper than the folders a removal holds open. One that holds anything stays,
// as it does for `rm -rf`, with the error that stopped the removal.
TEST(FileTree, EmptyFoldersThatCannotBeOpenedGoAsRmRfRemovesThem) {
    testsupport::TemporaryHome home;
    const testsupport::ReachableFolder reachable;
    const auto work = reachable.path() / "work";
    const auto closed = [](const fs::path& folder, fs::perms mode) {
        fs::create_directories(folder);
        fs::permissions(folder, mode);
    };
    std::vector<fs::path> removed;
    for (const std::string kind : {"-plain", "-unlocking"}) {
        closed(work / ("itself" + kind), fs::perms(0000));
        const auto tree = work / ("tree" + kind);
        writeText(tree / "file", "x");
        closed(tree / "none", fs::perms(0000));
        closed(tree / "write-only", fs::perms(0300));
        fs::path leaf = tree / "chain";
        for (int level = 0; level < 40; ++level)
            leaf /= "d";
        closed(leaf, fs::perms(0000));
        removed.insert(removed.end(), {work / ("itself" + kind), tree});
    }
    writeText(work / "holder/full/file", "x");
    fs::permissions(work / "holder/full", fs::perms(0000));

    const int result = unprivileged(work, [&] {
        int step = 0;
        for (const auto& tree : removed) {
            ++step;
            const bool unlock = tree.filename().string().ends_with("-unlocking");
            if (platform::removeTree(tree, {.unlockFolders = unlock}) || fs::exists(fs::symlink_status(tree)))
                return step;
        }
        ++step;
        if (platform::removeTree(work / "holder") != std::errc::permission_denied)
            return step;
        return 0;
    });
    EXPECT_EQ(result, 0) << "failed at step " << result;
    EXPECT_TRUE(fs::exists(fs::symlink_status(work / "holder/full")));
    shell("chmod -R u+rwx " + quoted(work)); // so that the folder can go
}

// Folders that can't be searched (modes 0600 and 0400, empty) at the bottom of trees deep or bushy
// enough to fill the folders a removal holds open go like the rest, whether or not the removal may
// unlock: as `rm -rf` removes them, without going back out of them.
TEST(FileTree, UnsearchableLeavesBeyondTheFoldersHeldOpenGo) {
    testsupport::TemporaryHome home;
    const testsupport::ReachableFolder reachable;
    const auto work = reachable.path() / "work";
    const auto chain = [](fs::perms leafMode) {
        return [leafMode](const fs::path& root) {
            fs::path leaf = root;
            for (int level = 0; level < 60; ++level)
                leaf /= "d";
            fs::create_directories(leaf);
            fs::permissions(leaf, leafMode);
        };
    };
    const auto binary = [](const fs::path& root) {
        std::vector<fs::path> leaves{root};
        for (int level = 0; level < 12; ++level) {
            std::vector<fs::path> below;
            for (const auto& folder : leaves)
                for (const char* name : {"a", "b"})
                    below.push_back(folder / name);
            leaves = std::move(below);
        }
        for (const auto& leaf : leaves) {
            fs::create_directories(leaf);
            fs::permissions(leaf, fs::perms(0600));
        }
    };
    const struct {
        std::string name;
        std::function<void(const fs::path&)> make;
    } trees[] = {
        {"chain-0600", chain(fs::perms(0600))},
        {"chain-0400", chain(fs::perms(0400))},
        {"binary-0600", binary},
    };
    std::vector<std::pair<fs::path, bool>> removals; // tree, unlocking
    for (const auto& tree : trees)
        for (const bool unlock : {false, true}) {
            const auto root = work / (tree.name + (unlock ? "-unlocking" : "-plain"));
            tree.make(root);
            removals.emplace_back(root, unlock);
        }

    // One bit for each removal that failed.
    const int failed = unprivileged(work, [&] {
        int bits = 0;
        for (std::size_t index = 0; index < removals.size(); ++index) {
            const auto& [tree, unlock] = removals[index];
            if (platform::removeTree(tree, {.unlockFolders = unlock}) || fs::exists(fs::symlink_status(tree)))
                bits |= 1 << index;
        }
        return bits;
    });
    ASSERT_LT(failed, 1 << removals.size()) << "the child ended with " << failed;
    for (std::size_t index = 0; index < removals.size(); ++index)
        EXPECT_FALSE(failed & (1 << index)) << removals[index].first;
    shell("chmod -R u+rwx " + quoted(work)); // so that the folder can go
}
