#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/trash/FreedesktopTrash.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void makeItem(const fs::path& item, const std::string& content) {
    fs::create_directories(item);
    std::ofstream(item / "content", std::ios::binary) << content;
}

// The record's lines, checked whole: a header, the path, a local date and nothing more.
void expectRecord(const fs::path& info, const std::string& path) {
    const auto record = bytesOf(info);
    static const std::regex shape(
        "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(record, match, shape)) << info << ": " << record;
    EXPECT_EQ(match[1].str(), path) << info;
}

// The original paths in trash-cli's listing of the home trash, sorted. Each entry starts with its
// date; a path holding a line break spans two lines.
std::vector<std::string> trashList() {
    QProcess list;
    list.start(QStringLiteral("trash-list"), QStringList{});
    EXPECT_TRUE(list.waitForFinished(60000));
    const auto output = list.readAllStandardOutput().toStdString();
    static const std::regex entry("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ([^]*?)\n(?=\\d{4}-|$)");
    std::vector<std::string> paths;
    for (std::sregex_iterator it(output.begin(), output.end(), entry), end; it != end; ++it)
        paths.push_back((*it)[1].str());
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

TEST(FreedesktopTrash, TrashesTheExactBytesOfANameBesideItsLookalikes) {
    testsupport::TemporaryHome home;
    const auto folder = home.path() / "Library/Developer/Xcode/DerivedData";
    struct Row {
        std::string name, encoded;
    };
    const std::vector<Row> rows = {
        {"Bad\xff-abc", "Bad%FF-abc"},    {"Bad\xef\xbf\xbd-abc", "Bad%EF%BF%BD-abc"},
        {"New\nLine", "New%0ALine"},      {"50% off", "50%25%20off"},
        {"Plain-1.0_x~", "Plain-1.0_x~"},
    };
    for (const auto& row : rows)
        makeItem(folder / row.name, "content of " + row.name);

    platform::FreedesktopTrash trash;
    const auto data = home.path() / ".local/share/Trash";
    std::string error;
    // The non-UTF-8 name goes alone; its U+FFFD lookalike stays where it is.
    ASSERT_TRUE(trash.moveToTrash(folder / rows[0].name, error)) << error;
    EXPECT_FALSE(fs::exists(folder / rows[0].name));
    EXPECT_EQ(bytesOf(folder / rows[1].name / "content"), "content of " + rows[1].name);
    EXPECT_EQ(bytesOf(data / "files" / rows[0].name / "content"), "content of " + rows[0].name);
    EXPECT_FALSE(fs::exists(data / "files" / rows[1].name));

    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_TRUE(trash.moveToTrash(folder / rows[i].name, error)) << error;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.encoded);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / row.name)));
        EXPECT_EQ(bytesOf(data / "files" / row.name / "content"), "content of " + row.name);
        expectRecord(data / "info" / (row.name + ".trashinfo"), folder.string() + "/" + row.encoded);
    }
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // trash-cli reads every record as one entry of its original path (showing a byte that is not
    // UTF-8 as U+FFFD): no stray lines, no entry elsewhere.
    std::vector<std::string> expected;
    for (const auto* name :
         {"Bad\xef\xbf\xbd-abc", "Bad\xef\xbf\xbd-abc", "New\nLine", "50% off", "Plain-1.0_x~"})
        expected.push_back(folder.string() + "/" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(trashList(), expected);
}

TEST(FreedesktopTrash, ATakenNameGetsTheNextFreeOne) {
    testsupport::TemporaryHome home;
    const auto data = home.path() / ".local/share/Trash";
    // An item left in "files" without its record still holds its name.
    fs::create_directories(data / "files/Kept");
    fs::create_directories(data / "info");
    for (const auto* folder : {"a", "b", "c"})
        makeItem(home.path() / folder / "Shot", folder);
    makeItem(home.path() / "Kept", "kept");

    platform::FreedesktopTrash trash;
    std::string error;
    for (const auto* folder : {"a", "b", "c"})
        ASSERT_TRUE(trash.moveToTrash(home.path() / folder / "Shot", error)) << error;
    ASSERT_TRUE(trash.moveToTrash(home.path() / "Kept", error)) << error;

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Shot", "a"}, {"Shot.2", "b"}, {"Shot.3", "c"}, {"Kept.2", ""}};
    for (const auto& [name, folder] : expected) {
        SCOPED_TRACE(name);
        const auto original = folder.empty() ? home.path() / "Kept" : home.path() / folder / "Shot";
        expectRecord(data / "info" / (name + ".trashinfo"), original.string());
        EXPECT_EQ(bytesOf(data / "files" / name / "content"), folder.empty() ? "kept" : folder);
    }
    EXPECT_FALSE(fs::exists(data / "info/Kept.trashinfo"));

    EXPECT_FALSE(trash.moveToTrash(home.path() / "a/Shot", error));
    EXPECT_EQ(error, "The file “Shot” doesn’t exist.");
}

TEST(FreedesktopTrash, AnItemOnAnotherDiskGoesToThatDisksTrash) {
    testsupport::TemporaryHome home;
    const auto uid = std::to_string(::getuid());
    struct Row {
        std::string label;
        std::function<void(const fs::path& top)> prepare;
        std::string trash; // relative to the disk's top folder; empty when refused
    };
    const std::vector<Row> rows = {
        {"no shared trash", [](const fs::path&) {}, ".Trash-" + uid},
        {"a shared trash with the sticky bit",
         [](const fs::path& top) {
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 01777);
         },
         ".Trash/" + uid},
        {"a shared trash without the sticky bit",
         [](const fs::path& top) {
             fs::create_directory(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 0777);
         },
         ".Trash-" + uid},
        {"a shared trash that is a link to a sticky folder",
         [](const fs::path& top) {
             fs::create_directory(top / "elsewhere");
             ::chmod((top / "elsewhere").c_str(), 01777);
             fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
         },
         ".Trash-" + uid},
        {"an own trash that is a link",
         [uid](const fs::path& top) {
             fs::create_directory(top / "elsewhere");
             fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + uid));
         },
         ""},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto top = home.path() / ("disk" + std::to_string(++index));
        const auto item = top / "Projects" / "Bad\xff name";
        makeItem(item, row.label);
        row.prepare(top);
        platform::FreedesktopTrash trash([&](const fs::path& folder, const fs::path& homeTrash) {
            EXPECT_EQ(homeTrash, home.path() / ".local/share/Trash");
            return folder.string().starts_with(top.string() + "/") ? std::optional<fs::path>(top)
                                                                   : std::nullopt;
        });
        std::string error;
        const bool moved = trash.moveToTrash(item, error);
        if (row.trash.empty()) {
            EXPECT_FALSE(moved);
            EXPECT_EQ(
                error,
                "“Bad\xff name” couldn’t be moved to the Trash: its disk has no Trash that can be used.");
            EXPECT_TRUE(fs::exists(item / "content"));
            EXPECT_TRUE(fs::is_empty(top / "elsewhere"));
        } else {
            ASSERT_TRUE(moved) << error;
            const auto used = top / row.trash;
            EXPECT_EQ(bytesOf(used / "files/Bad\xff name/content"), row.label);
            // The path is relative to the disk's top folder.
            expectRecord(used / "info/Bad\xff name.trashinfo", "Projects/Bad%FF%20name");
            EXPECT_EQ(fs::status(used).permissions(), fs::perms::owner_all);
            if (fs::exists(top / "elsewhere"))
                EXPECT_TRUE(fs::is_empty(top / "elsewhere"));
        }
        EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files"));
    }
}
