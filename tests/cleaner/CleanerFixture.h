#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/cleaner/CleanupCategory.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "tests/support/TestSupport.h"

// Builds the folders the scanners read in a temporary home: files of given sizes, dates set on
// them, property lists.
namespace cleanertest {

namespace fs = std::filesystem;

inline Date daysAgo(double days) {
    return std::chrono::time_point_cast<Date::duration>(
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(days * 86400.0)));
}

// A file of `bytes` real (non-sparse) bytes; its folders are made.
inline fs::path writeFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string chunk(4096, 'x');
    for (std::size_t left = bytes; left > 0;) {
        const auto n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return path;
}

// Sets the modification date of `path` itself (a link is not followed).
inline void setModified(const fs::path& path, Date when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{since / 1'000'000'000, since % 1'000'000'000},
                               {since / 1'000'000'000, since % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void writePlist(const fs::path& path, const platform::PlistValue& value) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::writePlistFileAtomically(path, value));
}

inline bool hasTags(const CleanupItem& item, std::set<CleanupItem::Tag> tags) {
    return item.tags == tags;
}

inline const CleanupItem* findItem(const std::vector<CleanupItem>& items, const std::string& id) {
    for (const auto& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

// A one-line description of an item's tags ("old,recommended"), for table comparisons.
inline std::string tagText(const CleanupItem& item) {
    static const char* names[] = {"old", "unavailable", "orphaned", "recommended", "uploaded"};
    std::string text;
    for (const auto tag : item.tags)
        text += (text.empty() ? "" : ",") + std::string(names[static_cast<int>(tag)]);
    return text;
}

// Points the system's Applications folder at a fresh folder beside the test's home (outside it, as
// /Applications is) for its life, and removes it afterwards.
class ApplicationsFolder {
public:
    explicit ApplicationsFolder(const testsupport::TemporaryHome& home)
        : path_(home.path().parent_path() / ("tdw-applications-" + platform::makeUUID())) {
        fs::create_directories(path_);
        platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", path_.string());
    }
    ~ApplicationsFolder() {
        platform::setEnvironmentValue("TDW_APPLICATIONS_DIR", std::nullopt);
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace cleanertest

namespace cleanertest {

// For its life, $TDW_TOOL_DIR names a folder whose "xcrun" prints a fixed text (the simulator
// tool answering with a shape the stand-in never prints) and exits with 0.
class ScriptedXcrun {
public:
    explicit ScriptedXcrun(const fs::path& folder, const std::string& output)
        : folder_(folder)
        , old_(platform::environmentValue("TDW_TOOL_DIR")) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "answer") << output;
        std::ofstream(folder_ / "xcrun") << "#!/bin/sh\nexec cat '" << (folder_ / "answer").string() << "'\n";
        fs::permissions(folder_ / "xcrun", fs::perms::owner_all);
        platform::setEnvironmentValue("TDW_TOOL_DIR", folder_.string());
    }
    ~ScriptedXcrun() { platform::setEnvironmentValue("TDW_TOOL_DIR", old_); }

private:
    fs::path folder_;
    std::optional<std::string> old_;
};

} // namespace cleanertest
