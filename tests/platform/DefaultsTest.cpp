/*
 * Runs the `Defaults` store against a real property list file and checks what survives other
 * processes, killed writers, damaged files, links and shortages. Each test makes its TemporaryHome
 * before the first store, since the store's file lies under that home. Forked children play the
 * other processes; they end through `_exit` or SIGKILL and so never return into the test runner. A
 * set may still be pending in its store, so tests flush, or let the store go out of scope, before
 * they judge the file itself.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

using platform::Defaults;
using platform::PlistValue;

TEST(Defaults, KeepsTypesApartAndLivesUnderPreferences) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    EXPECT_EQ(defaults.file(), home.path() / "Library/Preferences/com.corvantel.RezororeruZaz.plist");

    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.set("count", std::int64_t{42}));
    ASSERT_TRUE(defaults.set("ratio", 0.5));
    // A string literal converts to bool by a built-in conversion, so the later reads of "name", as
    // text and as a flag, also show that the literal was kept as a string.
    ASSERT_TRUE(defaults.set("name", "Tidewright"));
    ASSERT_TRUE(defaults.set("blob", platform::Data{1, 2, 3}));
    ASSERT_TRUE(defaults.set("list", PlistValue::Array{"a", "b"}));
    ASSERT_TRUE(defaults.set("dict", PlistValue::Dictionary{{"k", true}}));
    ASSERT_TRUE(defaults.flush());

    // A second store reads the same file back with every type intact.
    Defaults reader;
    // An empty optional never equals a plain value, so these comparisons fail for a missing key as
    // well as for a wrong one.
    EXPECT_EQ(reader.boolValue("flag"), true);
    EXPECT_EQ(reader.integerValue("count"), 42);
    EXPECT_EQ(reader.doubleValue("ratio"), 0.5);
    // An integer also answers as a double, 42 as 42.0. The other way round is refused: 0.5 read as
    // an integer gives nothing below.
    EXPECT_EQ(reader.doubleValue("count"), 42.0);
    EXPECT_EQ(reader.stringValue("name"), "Tidewright");
    EXPECT_EQ(reader.dataValue("blob"), (platform::Data{1, 2, 3}));
    EXPECT_EQ(reader.arrayValue("list")->size(), 2u);
    EXPECT_EQ(reader.dictionaryValue("dict")->at("k"), PlistValue(true));

    // A read of another type answers nothing.
    EXPECT_FALSE(reader.boolValue("name"));
    EXPECT_FALSE(reader.stringValue("flag"));
    EXPECT_FALSE(reader.integerValue("ratio"));
    EXPECT_FALSE(reader.boolValue("missing"));

    // The removal goes through the second store, and the first one, which wrote "name" itself,
    // must notice the changed file instead of answering from what it holds.
    ASSERT_TRUE(reader.remove("name"));
    ASSERT_TRUE(reader.flush());
    EXPECT_FALSE(defaults.stringValue("name"));
}

TEST(Defaults, PicksUpAFileWrittenByAnotherProcess) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    // Reading before the file exists matters: the store has already found nothing, and the read
    // after the write must not repeat that answer.
    EXPECT_FALSE(defaults.boolValue("mcp.enabled"));
    ASSERT_TRUE(platform::writePlistFileAtomically(
        defaults.file(), PlistValue(PlistValue::Dictionary{{"mcp.enabled", true}})));
    EXPECT_EQ(defaults.boolValue("mcp.enabled"), true);
}

TEST(Defaults, SurvivesACrashMidWrite) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    ASSERT_TRUE(defaults.set("stable", "kept"));
    ASSERT_TRUE(defaults.flush());

    // The delay before the kill grows by 7 ms a round, from 20 ms to 48 ms, so that the writer is
    // stopped at different points of its work.
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Defaults writer;
            // A large value makes each write take longer, which gives the kill a better chance of
            // landing inside one.
            std::string big(200000, 'x');
            for (int i = 0;; ++i)
                writer.set("big", big + std::to_string(i));
        }
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, or it could still be writing.
        waitpid(child, &status, 0);

        // Whatever moment the writer died at, the file is a whole property list.
        auto plist = platform::readPlistFile(defaults.file());
        ASSERT_TRUE(plist.has_value()) << "round " << round;
        Defaults reader;
        EXPECT_EQ(reader.stringValue("stable"), "kept");
    }
}

namespace {

// Runs `body` in a child process and answers its exit status, or nothing when it has not ended
// within `timeout` (it is killed then).
std::optional<int> inChild(const std::function<int()>& body,
                           std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const pid_t child = fork();
    // `_exit` skips static destructors and the flushing of stdio buffers copied from the parent,
    // so the child can't repeat the parent's output or clean-up.
    if (child == 0)
        _exit(body());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child is still running, so the loop polls every 10
    // ms until the child ends or the deadline passes.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The second, blocking wait collects the killed child so that no zombie is left.
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        usleep(10000);
    }
    // A child ended by a signal, such as an abort, gives nothing just as a hang does, so a caller
    // that compares with 0 catches both.
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// Sorted because a directory iterator promises no order, and callers compare the result with a
// fixed list. Hidden files are included.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Writes straight to the path, past the store. The stream is a temporary that closes at the end of
// its statement, so the bytes are in the file when this returns.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// Every row takes the same path: make the damage, read it in a child, find the item set aside,
// then fill a new store. `nulText` is given its length because it holds zero bytes, at which
// construction from a bare literal would stop.
TEST(Defaults, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    // {"key": "a\0b"} with the text in UTF-16, a binary property list that libplist 2.2 aborts on.
    const std::string nulText(
        "bplist00\xD1\x01\x02\x53key"
        "\x63\0a\0\0\0b"
        "\x08\x0B\x0F\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x16",
        57);
    // The arrays are never closed, yet the expected error speaks of depth: the nesting has to be
    // refused before the missing end tags matter.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 60000; ++i)
        deep += "<array>";
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* error;
        std::string bytes; // what the set-aside file must hold; empty when it is no regular file
    } rows[] = {
        {"a text holding U+0000", [&](const auto& path) { writeBytes(path, nulText); }, "U+0000", nulText},
        {"60,000 nested arrays", [&](const auto& path) { writeBytes(path, deep); }, "deeper than", deep},
        {"no property list", [](const auto& path) { writeBytes(path, "{ not: a plist"); }, "no XML or binary",
         "{ not: a plist"},
        {"an array at the top",
         [](const auto& path) { platform::writePlistFileAtomically(path, PlistValue::Array{"x"}); },
         "not a dictionary", platform::serializePlist(PlistValue::Array{"x"})},
        {"a FIFO",
         [](const auto& path) {
             std::filesystem::create_directories(path.parent_path());
             // Opening a FIFO for reading normally waits for a writer, and none ever comes here,
             // so a store that simply opened it would hang until `inChild` gives up.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         "not a regular file", ""},
        {"a link to /dev/zero",
         [](const auto& path) {
             std::filesystem::create_directories(path.parent_path());
             // /dev/zero has no end, so reading it to the end would never finish.
             std::filesystem::create_symlink("/dev/zero", path);
         },
         "not a regular file", ""},
    };
    for (const auto& row : rows) {
        testsupport::TemporaryHome home;
        // This store only supplies the path and is gone before the damage is made, so the child's
        // store is the first to meet it.
        const auto file = Defaults().file();
        row.make(file);
        // The first read neither aborts nor blocks, answers nothing and says what it did.
        const auto status = inChild([&] {
            Defaults defaults;
            if (defaults.boolValue("key").has_value())
                return 2;
            const auto error = defaults.lastError().value_or("");
            // Status 2 means a value came back and 3 that the message lacks the row's text or "set
            // aside". A crash or a hang yields no status at all.
            return error.find(row.error) != std::string::npos && error.find("set aside") != std::string::npos
                       ? 0
                       : 3;
        });
        EXPECT_EQ(status, 0) << row.name;

        // The file sits beside its old place, whole; a new one starts empty.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << row.name;
        // The name continues after ".damaged-", so the search goes by prefix. Exactly one match
        // shows that the damage was set aside once.
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : entries(file.parent_path()))
            if (entry.filename().string().starts_with(file.filename().string() + ".damaged-"))
                aside.push_back(entry);
        ASSERT_EQ(aside.size(), 1u) << row.name;
        // The FIFO and the link have no content to compare, so their rows leave `bytes` empty.
        if (!row.bytes.empty())
            EXPECT_EQ(platform::readFile(aside[0], platform::maxStateFileSize), row.bytes) << row.name;
        Defaults defaults;
        EXPECT_TRUE(defaults.set("key", true)) << row.name;
        EXPECT_TRUE(defaults.flush()) << row.name;
        EXPECT_EQ(Defaults().boolValue("key"), true) << row.name;
    }
}

TEST(Defaults, WritersInSeveralProcessesLoseNoUpdate) {
    testsupport::TemporaryHome home;
    // The writers share one file but no key: a0 to a149 and b0 to b149. A writer that put back an
    // outdated copy of the file would drop keys of the other, and the count would fall below 300.
    constexpr int perWriter = 150;
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Defaults defaults;
            for (int i = 0; i < perWriter; ++i)
                if (!defaults.set(prefix + std::to_string(i), std::int64_t{i}))
                    _exit(1);
            // `_exit` runs no destructor, so the store can't write its pending changes by going
            // away; the flush has to be explicit.
            _exit(defaults.flush() ? 0 : 1);
        }
        writers.push_back(child);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Defaults reader;
    int kept = 0;
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < perWriter; ++i)
            kept += reader.integerValue(prefix + std::to_string(i)) == i ? 1 : 0;
    EXPECT_EQ(kept, 2 * perWriter);
}

TEST(Defaults, TheNextWriterRemovesTemporaryFilesOfWritersThatDied) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    ASSERT_TRUE(defaults.set("stable", "kept"));
    ASSERT_TRUE(defaults.flush());
    const auto file = defaults.file();
    // What a writer killed between creating its temporary file and renaming it leaves.
    writeBytes(file.parent_path() / ("." + file.filename().string() + "." + platform::makeUUID() + ".tmp"),
               "half");
    // The handmade leftover guarantees one file to remove; these kills may add real ones,
    // depending on where they land.
    for (int round = 0; round < 3; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Defaults writer;
            const std::string big(200000, 'x');
            for (int i = 0;; ++i)
                writer.set("big", big + std::to_string(i));
        }
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    // An unrelated hidden file beside it stays.
    writeBytes(file.parent_path() / ".other.tmp", "mine");

    ASSERT_TRUE(defaults.set("after", true));
    ASSERT_TRUE(defaults.flush());
    // The whole folder is compared, so any leftover fails the test. The lock file is expected to
    // stay, and the dot names sort before the property list.
    EXPECT_EQ(
        entries(file.parent_path()),
        (std::vector<std::filesystem::path>{file.parent_path() / ("." + file.filename().string() + ".lock"),
                                            file.parent_path() / ".other.tmp", file}));
    EXPECT_EQ(Defaults().stringValue("stable"), "kept");
}

TEST(Defaults, ALinkedFileIsWrittenThroughToItsTarget) {
    testsupport::TemporaryHome home;
    const auto target = home.path() / "dotfiles" / "tidewright.plist";
    ASSERT_TRUE(platform::writePlistFileAtomically(target, PlistValue::Dictionary{{"old", true}}));
    Defaults defaults;
    std::filesystem::create_directories(defaults.file().parent_path());
    // A relative link is resolved from the folder that holds it: from Library/Preferences two
    // steps up lead to the home, then down into dotfiles.
    std::filesystem::create_symlink("../../dotfiles/tidewright.plist", defaults.file());

    ASSERT_TRUE(defaults.set("new", "value"));
    ASSERT_TRUE(defaults.flush());
    // Renaming a new file onto the link's own path would replace the link with a regular file, so
    // both the link and its text are checked.
    EXPECT_TRUE(std::filesystem::is_symlink(defaults.file()));
    EXPECT_EQ(std::filesystem::read_symlink(defaults.file()), "../../dotfiles/tidewright.plist");
    auto written = platform::readPlistFile(target);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written->find("new"), PlistValue("value"));
    // The key that was there before must survive: a write adds to the target's content and doesn't
    // replace it.
    EXPECT_EQ(*written->find("old"), PlistValue(true));
    EXPECT_FALSE(defaults.lastError());
}

TEST(Defaults, AValueThatCannotBeEncodedIsRefusedAndTheFileKept) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    ASSERT_TRUE(defaults.set("name", "kept"));
    ASSERT_TRUE(defaults.flush());
    const auto before = platform::readFile(defaults.file(), platform::maxStateFileSize);
    // Three refusals: a zero byte in a value, a zero byte in a key, and, nested in an array, a
    // lone 0xE9, which in UTF-8 must be followed by further bytes.
    EXPECT_FALSE(defaults.set("name", std::string("a\0b", 3)));
    EXPECT_FALSE(defaults.set(std::string("k\0", 2), true));
    EXPECT_FALSE(defaults.set("list", PlistValue::Array{PlistValue("caf\xE9")}));
    EXPECT_NE(defaults.lastError().value_or("").find("UTF-8"), std::string::npos);
    // A refused value leaves nothing pending, so the flush succeeds and the file keeps its exact
    // bytes.
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(platform::readFile(defaults.file(), platform::maxStateFileSize), before);
    EXPECT_EQ(Defaults().stringValue("name"), "kept");
}

TEST(Defaults, ReadsSeeEachWriteAtOnceAndNoWriteIsLostAtTheEnd) {
    testsupport::TemporaryHome home;
    {
        Defaults defaults;
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(defaults.set("count", std::int64_t{i}));
            // No flush comes between the write and this read, so the store has to answer with its
            // own pending value.
            ASSERT_EQ(defaults.integerValue("count"), i);
        }
        ASSERT_TRUE(defaults.set("gone", true));
        ASSERT_TRUE(defaults.remove("gone"));
        EXPECT_FALSE(defaults.boolValue("gone"));
        // The function gets the current value, empty when the key is missing, and returns the one
        // to store. The array is copied because `current` is const; a missing or differently typed
        // value starts a new list.
        ASSERT_TRUE(defaults.modify("list", [](const std::optional<PlistValue>& current) {
            auto list = current && current->array() ? *current->array() : PlistValue::Array{};
            list.push_back("x");
            return std::optional<PlistValue>(PlistValue(list));
        }));
        EXPECT_EQ(defaults.arrayValue("list"), (PlistValue::Array{"x"}));
        // Going away writes what is still pending.
    }
    Defaults reader;
    // Nothing in the block above called flush, so the last value, 199, can only be here if the
    // store wrote it by the time it was destroyed.
    EXPECT_EQ(reader.integerValue("count"), 199);
    EXPECT_FALSE(reader.boolValue("gone"));
    EXPECT_EQ(reader.arrayValue("list"), (PlistValue::Array{"x"}));

    // Per-item entries changed through modify by two processes at once are all kept.
    constexpr int perWriter = 60;
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                // The inner block destroys the store, which writes what is pending, before
                // `_exit`, which would skip the destructor.
                Defaults defaults;
                for (int i = 0; i < perWriter; ++i)
                    defaults.modify("entries", [entry = prefix + std::to_string(i)](const auto& current) {
                        auto entries = current && current->dictionary() ? *current->dictionary()
                                                                        : PlistValue::Dictionary{};
                        entries[entry] = true;
                        return std::optional<PlistValue>(PlistValue(entries));
                    });
            }
            _exit(0);
        }
        writers.push_back(child);
    }
    for (const pid_t writer : writers)
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    // Both writers add keys to the same dictionary, so each change depends on the one before it.
    // Were reading and writing back not one step, entries would vanish and the size would stay
    // below 120.
    EXPECT_EQ(reader.dictionaryValue("entries").value_or(PlistValue::Dictionary{}).size(), 2u * perWriter);
}

TEST(Defaults, AFileThatCannotBeOpenedForTheMomentIsKept) {
    testsupport::TemporaryHome home;
    Defaults writer;
    ASSERT_TRUE(writer.set("name", "first"));
    ASSERT_TRUE(writer.flush());
    const auto file = writer.file();
    // Runs in a child so that the lowered descriptor limit never touches the test runner. Each
    // check returns its own number, which tells the failed step.
    const auto status = inChild([&] {
        Defaults defaults;
        // This first read gives the store the value it must fall back on when the file can't be
        // opened.
        if (defaults.stringValue("name") != "first")
            return 2;
        // Another process changes the file while this one has run out of file descriptors.
        Defaults other;
        if (!other.set("name", "second") || !other.flush())
            return 3;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 4;
        std::vector<int> held;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            held.push_back(fd);
        // Only EMFILE shows that the limit of this process was reached; another error would mean
        // that the shortage wasn't set up.
        if (errno != EMFILE)
            return 5;
        // The answer and the error are taken while no descriptor is free, and judged after the
        // held ones are closed.
        const auto during = defaults.stringValue("name");
        const auto error = defaults.lastError().value_or("");
        for (const int fd : held)
            ::close(fd);
        if (during != "first")
            return 6;
        if (error.find("for the moment") == std::string::npos)
            return 7;
        // Read again once descriptors are free.
        return defaults.stringValue("name") == "second" ? 0 : 8;
    });
    EXPECT_EQ(status, 0);
    // A file that merely couldn't be opened must not be treated as damaged, so nothing may have
    // been set aside.
    for (const auto& entry : entries(file.parent_path()))
        EXPECT_EQ(entry.filename().string().find(".damaged-"), std::string::npos) << entry;
    EXPECT_EQ(Defaults().stringValue("name"), "second");
}

TEST(Defaults, EachResetIsReportedOnceNamingTheFileKeptAside) {
    testsupport::TemporaryHome home;
    Defaults defaults;
    writeBytes(defaults.file(), "{ not: a plist");
    EXPECT_FALSE(defaults.boolValue("key"));
    // The first read has already moved the file away, so this one meets no damage and must not add
    // a second reset.
    EXPECT_FALSE(defaults.boolValue("key"));

    // A reset found before anyone listened is passed on when a handler is set.
    std::vector<Defaults::Reset> heard;
    defaults.setResetHandler([&](const Defaults::Reset& reset) { heard.push_back(reset); });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].file, defaults.file());
    ASSERT_TRUE(heard[0].keptAs);
    EXPECT_EQ(platform::readFile(*heard[0].keptAs, platform::maxStateFileSize), "{ not: a plist");
    EXPECT_NE(heard[0].message.find(heard[0].keptAs->string()), std::string::npos);

    // The next damage is reported once more, at the write that found it.
    ASSERT_TRUE(defaults.set("key", true));
    ASSERT_TRUE(defaults.flush());
    writeBytes(defaults.file(), "bplist00 broken");
    // No read comes between the damage and this write, so the write path itself has to discover
    // it.
    ASSERT_TRUE(defaults.set("other", true));
    ASSERT_TRUE(defaults.flush());
    // The store starts empty after the reset: "key" is lost with the damaged file, while "other",
    // the write that met the damage, is kept.
    EXPECT_FALSE(defaults.boolValue("key"));
    EXPECT_EQ(defaults.boolValue("other"), true);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_TRUE(heard[1].keptAs);
    EXPECT_EQ(platform::readFile(*heard[1].keptAs, platform::maxStateFileSize), "bplist00 broken");
}
