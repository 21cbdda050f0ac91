/*
 * Measures and lists files for the cleanup scans, runs command line tools, and converts paths and
 * dates to and from text. Size and newest date share one recursive walk: each function opens the
 * top folder and passes a visitor that gathers its result and decides where to descend. Links are
 * neither followed nor entered, so a result covers only what lies in the given tree. Errors don't
 * throw here: an unreadable entry is left out, and a path that can't be examined gives 0, an empty
 * list or no value.
 */
#include "app/cleaner/ScanHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/ToolPaths.h"

namespace fs = std::filesystem;

namespace {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// st_blocks counts units of 512 bytes whatever the block size of the volume: 8 blocks are 4,096
// bytes. This is the space taken on disk, which can differ from the file's length.
std::int64_t allocated(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

Date modified(const struct stat& info) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Calls `visit(parent, name, type)` for every entry below the folder open on `folderFd` (which it
// takes over), depth first, descending into folders but never through links. `type` is the
// entry's d_type; `visit` returns whether to descend into a DT_DIR entry (after its own lstat
// for DT_UNKNOWN entries, it answers that itself). One file descriptor is open per level.
template <typename Visit> void walk(int folderFd, Visit& visit) {
    // On success the stream owns the descriptor and closedir releases it; on failure it is still
    // ours to close.
    DIR* folder = ::fdopendir(folderFd);
    if (folder == nullptr) {
        ::close(folderFd);
        return;
    }
    const int fd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        if (!visit(fd, entry->d_name, entry->d_type))
            continue;
        // Opened relative to the parent's descriptor, not by full path. If the entry has become a
        // link or a file since the visit, the flags make the open fail and it is skipped.
        const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            walk(child, visit);
    }
    ::closedir(folder);
}

int openFolder(const fs::path& url) {
    return ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

// The first argument is the tool's name, as xcrun expects it. For any other executable it is
// dropped: {"tool", "-p"} runs that executable with "-p" alone.
std::optional<std::string> runTool(const std::vector<std::string>& arguments, const std::string& executable) {
    const auto name = fs::path(executable).filename().string();
    std::string path = executable;
    if (name == platform::toolName(platform::Tool::xcrun))
        path = platform::toolPath(platform::Tool::xcrun);
    else if (name == platform::toolName(platform::Tool::xcodeSelect))
        path = platform::toolPath(platform::Tool::xcodeSelect);
    // Tests the path the caller gave, not the one put in its place above, so the choice doesn't
    // depend on where the tool was found.
    const bool isXcrun = executable.size() >= 5 && executable.compare(executable.size() - 5, 5, "xcrun") == 0;
    std::vector<std::string> passed = arguments;
    if (!isXcrun && !passed.empty())
        passed.erase(passed.begin());
    return runProcess(path, passed);
}

// A file gives its own blocks, a folder the sum of the regular files below it, without the blocks
// of the folders themselves. A link or a missing path gives 0.
std::int64_t allocatedSize(const fs::path& url) {
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0)
        return 0;
    if (S_ISREG(info.st_mode))
        return allocated(info);
    if (!S_ISDIR(info.st_mode))
        return 0;
    const int fd = openFolder(url);
    if (fd < 0)
        return 0;
    std::int64_t total = 0;
    auto visit = [&total](int parent, const char* name, unsigned char type) {
        // The type from the listing is enough for a folder, which saves a stat call.
        if (type == DT_DIR)
            return true;
        if (type != DT_REG && type != DT_UNKNOWN)
            return false; // links, sockets, devices: nothing to count, nothing to enter
        struct stat entry {};
        if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISREG(entry.st_mode))
            total += allocated(entry);
        // Some file systems don't report a type, so here the stat result decides whether to
        // descend.
        return type == DT_UNKNOWN && S_ISDIR(entry.st_mode);
    };
    walk(fd, visit);
    return total;
}

std::optional<Date> modificationDate(const fs::path& url) {
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0)
        return std::nullopt;
    return modified(info);
}

// Starts with the item's own date and raises it by any later date below it. For a plain file or a
// link the folder can't be opened, and its own date is the answer.
std::optional<Date> newestModificationDate(const fs::path& url) {
    auto newest = modificationDate(url);
    const int fd = openFolder(url);
    if (fd < 0)
        return newest;
    auto visit = [&newest](int parent, const char* name, unsigned char) {
        struct stat entry {};
        if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const auto date = modified(entry);
        if (!newest || date > *newest)
            newest = date;
        return S_ISDIR(entry.st_mode);
    };
    walk(fd, visit);
    return newest;
}

// Skipping names that start with a dot also removes "." and "..".
std::vector<fs::path> visibleEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return entries;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            entries.push_back(folder / entry->d_name);
    ::closedir(listing);
    // A stable listing order, so that "the first listed" means the same on every scan.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string abbreviatingWithTilde(const std::string& path) {
    auto home = homeDirectory().lexically_normal().string();
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.empty() || home == "/")
        return path;
    if (path == home)
        return "~";
    // The character after the home folder must be '/': with home "/Users/me", "/Users/me/Library"
    // becomes "~/Library" while "/Users/me2" stays as it is.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

// Writes UTC in whole seconds, 20 characters, in a form that parseISO8601 accepts.
std::string formatISO8601(Date when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Date> parseISO8601(const std::string& text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z, ±HH:mm or ±HHmm.
    if (text.size() < 20)
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // %n stores how many characters were read. The count must be 19, which rejects shortened
    // fields such as a month of one digit.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    for (const std::size_t i : {4u, 7u})
        if (text[i] != '-')
            return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::string zone = text.substr(19);
    long offset = 0;
    if (zone != "Z") {
        int zh = 0, zm = 0;
        const bool colon = zone.size() == 6 && zone[3] == ':';
        const bool plain = zone.size() == 5;
        if ((!colon && !plain) || (zone[0] != '+' && zone[0] != '-'))
            return std::nullopt;
        // Both forms are reduced to four digits: "+05:30" and "+0530" give "0530", an offset of
        // 19,800 seconds.
        const std::string digits = colon ? zone.substr(1, 2) + zone.substr(4, 2) : zone.substr(1);
        if (digits.size() != 4 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return std::nullopt;
        zh = std::stoi(digits.substr(0, 2));
        zm = std::stoi(digits.substr(2, 2));
        offset = (zh * 3600L + zm * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, whatever the local time zone. Subtracting the offset then
    // gives the real moment: 10:00:00+02:00 becomes 08:00:00 UTC.
    const std::time_t utc = ::timegm(&parts);
    return std::chrono::system_clock::from_time_t(utc - offset);
}
