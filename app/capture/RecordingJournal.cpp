#include "app/capture/RecordingJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/capture/RecordingFiles.h"
#include "platform/system/FileLock.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace RecordingJournal {

namespace {

std::mutex& lock() {
    static auto* mutex = new std::mutex; // never destroyed: a save may write during teardown
    return *mutex;
}

// The journal's lock across running copies (and threads): an exclusive flock on
// ".Recording Journal.json.lock" beside it, held from the read to the write. When the lock file
// cannot be made, or the folder is not the user's own (a link to another user's folder), nothing
// is written; the read goes ahead unordered.
class WriteLock {
public:
    WriteLock()
        : threads_(lock()) {
        const fs::path journal = file();
        if (platform::isOwnFolder(journal.parent_path(), true))
            files_.emplace(platform::lockFileBeside(journal));
    }
    bool held() const { return files_ && files_->held(); }

private:
    std::lock_guard<std::mutex> threads_;
    std::optional<platform::FileLock> files_;
};

json encode(const Entry& entry) {
    return {{"id", entry.id},
            {"deviceID", entry.deviceID},
            {"name", entry.name},
            {"physical", entry.physical},
            {"started",
             std::chrono::duration_cast<std::chrono::milliseconds>(entry.started.time_since_epoch()).count()},
            {"cleanedStatusBar", entry.cleanedStatusBar},
            {"raw", entry.raw.string()},
            {"log", entry.log.string()},
            {"framed", entry.framed.string()},
            {"saved", entry.saved},
            {"kept", entry.kept.string()},
            {"owner", entry.owner},
            {"temporary", entry.temporary.string()},
            {"rebuildFailed", entry.rebuildFailed}};
}

Entry decode(const json& item) {
    Entry entry;
    entry.id = item.value("id", "");
    entry.deviceID = item.value("deviceID", "");
    entry.name = item.value("name", "");
    entry.physical = item.value("physical", false);
    entry.started = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(item.value("started", std::int64_t{0})));
    entry.cleanedStatusBar = item.value("cleanedStatusBar", false);
    entry.raw = item.value("raw", "");
    entry.log = item.value("log", "");
    entry.framed = item.value("framed", "");
    entry.saved = item.value("saved", false);
    entry.kept = item.value("kept", "");
    entry.owner = item.value("owner", "");
    entry.temporary = item.value("temporary", "");
    entry.rebuildFailed = item.value("rebuildFailed", false);
    return entry;
}

struct Read {
    std::vector<Entry> entries;
    bool damaged = false; // there is a journal, and it is not one this wrote
};

Read readLocked() {
    Read result;
    std::error_code error;
    // Another user's folder holds no journal of this user's.
    if (fs::symlink_status(file(), error).type() == fs::file_type::not_found ||
        !platform::isOwnFolder(file().parent_path()))
        return result;
    result.damaged = true;
    const auto text = platform::readFile(file(), platform::maxManifestFileSize);
    if (!text)
        return result;
    const json document = json::parse(*text, nullptr, false);
    if (!document.is_object() || !document.contains("recordings") || !document["recordings"].is_array())
        return result;
    for (const auto& item : document["recordings"]) {
        if (!item.is_object())
            return result;
        try {
            auto entry = decode(item);
            if (entry.id.empty())
                return result;
            result.entries.push_back(std::move(entry));
        } catch (const json::exception&) {
            return result; // a field of the wrong type
        }
    }
    result.damaged = false;
    return result;
}

// Renames the journal beside itself to the first free "Recording Journal (set aside N).json";
// answers where it is now.
fs::path moveAsideLocked() {
    const fs::path journal = file();
    for (int number = 1; number < 1000; ++number) {
        const fs::path aside =
            journal.parent_path() / ("Recording Journal (set aside" +
                                     (number == 1 ? std::string() : " " + std::to_string(number)) + ").json");
        // Never over an earlier one.
        if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            break;
    }
    return journal;
}

// The entries to change; a damaged journal is set aside first, so that a write never loses it.
std::optional<std::vector<Entry>> readForWriteLocked() {
    auto read = readLocked();
    if (!read.damaged)
        return std::move(read.entries);
    const fs::path aside = moveAsideLocked();
    if (aside == file())
        return std::nullopt;
    std::fprintf(stderr, "Tidewright: the recording journal is damaged; it is kept at %s\n", aside.c_str());
    return std::vector<Entry>();
}

fs::path ownersFolder() {
    return file().parent_path() / "Recording Owners";
}

// Whether no running copy holds the lock at `lock` (a missing one is held by no one).
bool isFreeLock(const fs::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The process that holds the flock on the file open at `fd`, as the kernel's list of locks names it.
std::optional<pid_t> lockHolder(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, onFile;
        long pid = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a waiter's line has "->" for its kind.
        if (fields >> number >> kind >> advisory >> access >> pid >> onFile && kind == "FLOCK" &&
            onFile == file && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

// The temporary folder that the process `pid` took from the environment it started with, as
// RecordingFiles::temporaryFolder takes it; nothing when its environment cannot be read.
std::optional<fs::path> temporaryFolderOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> environment;
    for (std::string variable; std::getline(in, variable, '\0');)
        if (const auto equals = variable.find('='); equals != std::string::npos)
            environment.emplace(variable.substr(0, equals), variable.substr(equals + 1));
    if (in.bad())
        return std::nullopt;
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const auto found = environment.find(name); found != environment.end()) {
            std::error_code error;
            return fs::is_directory(found->second, error) ? fs::path(found->second) : fs::path("/tmp");
        }
    return fs::path("/tmp");
}

bool writeLocked(const std::vector<Entry>& entries) {
    if (entries.empty()) {
        std::error_code error;
        fs::remove(file(), error);
        return !error;
    }
    json list = json::array();
    for (const auto& entry : entries)
        list.push_back(encode(entry));
    std::error_code ignored;
    fs::create_directories(file().parent_path(), ignored);
    return platform::writeFileAtomically(file(), json{{"recordings", list}}.dump(1) + "\n", 0600);
}

} // namespace

fs::path file() {
    return platform::homeDirectory() / "Library" / "Application Support" / "Skiffmoor" /
           "Recording Journal.json";
}

std::vector<Entry> entries() {
    std::lock_guard guard(lock());
    return readLocked().entries;
}

bool put(const Entry& entry) {
    const WriteLock guard;
    if (!guard.held())
        return false;
    auto read = readForWriteLocked();
    if (!read)
        return false;
    auto& all = *read;
    bool replaced = false;
    for (auto& existing : all)
        if (existing.id == entry.id) {
            existing = entry;
            replaced = true;
        }
    if (!replaced)
        all.push_back(entry);
    return writeLocked(all);
}

void remove(const std::string& id) {
    const WriteLock guard;
    if (!guard.held())
        return;
    auto read = readForWriteLocked();
    if (!read)
        return;
    auto& all = *read;
    const auto before = all.size();
    std::erase_if(all, [&](const Entry& entry) { return entry.id == id; });
    if (all.size() != before)
        writeLocked(all);
}

std::string owner() {
    // Made again when the home folder changed (a test's scratch home); the lock of the earlier one
    // is let go.
    static auto* guard = new std::mutex;
    static auto* made = new std::pair<fs::path, std::string>;
    static int held = -1;
    std::lock_guard locked(*guard);
    const fs::path folder = ownersFolder();
    if (held >= 0 && made->first == folder)
        return made->second;
    if (held >= 0)
        ::close(held);
    held = -1;
    *made = {folder, std::string()};
    if (!platform::isOwnFolder(folder, true))
        return {};
    const std::string id = platform::makeUUID();
    // Locked under a name no sweep takes, then put in place: a sweep never sees it free. It names
    // this copy's temporary folder, where the movies of its recordings are.
    const fs::path hidden = folder / ("." + id + ".lock");
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {};
    const std::string temporary = RecordingFiles::temporaryFolder().string();
    if (::write(fd, temporary.data(), temporary.size()) != static_cast<ssize_t>(temporary.size()) ||
        ::flock(fd, LOCK_EX) != 0 || ::rename(hidden.c_str(), (folder / (id + ".lock")).c_str()) != 0) {
        ::unlink(hidden.c_str());
        ::close(fd);
        return {};
    }
    held = fd;
    made->second = id;
    return id;
}

bool isLive(const Entry& entry) {
    return platform::isUUID(entry.owner) && !isFreeLock(ownersFolder() / (entry.owner + ".lock"));
}

std::optional<fs::path> temporaryOfOwner(const std::string& owner) {
    if (!platform::isUUID(owner) || !platform::isOwnFolder(ownersFolder()))
        return std::nullopt;
    const int fd = RecordingFiles::openOwnFile(ownersFolder() / (owner + ".lock"));
    if (fd < 0)
        return std::nullopt;
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    // Held: a running copy made it. The lock that this takes when no one holds it is let go with
    // the descriptor.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const auto holder = held ? lockHolder(fd) : std::nullopt;
    ::close(fd);
    if (!holder || n <= 0 || static_cast<std::size_t>(n) == text.size())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const auto its = temporaryFolderOf(*holder);
    if (!its || its->lexically_normal() != fs::path(text).lexically_normal())
        return std::nullopt;
    return fs::path(text);
}

bool claim(const Entry& entry) {
    const WriteLock guard;
    if (!guard.held())
        return false;
    const auto read = readLocked();
    if (read.damaged)
        return false;
    auto all = read.entries;
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const Entry& stored) { return stored.id == entry.id; });
    // Settled or changed meanwhile, or taken by a running copy: not this copy's to act on.
    if (found == all.end() || *found != entry || isLive(*found))
        return false;
    found->owner = owner();
    return !found->owner.empty() && writeLocked(all);
}

void sweepOwners() {
    if (!platform::isOwnFolder(ownersFolder()))
        return;
    // The lock of an owner the journal still names stays: it names the temporary folder of that
    // owner's recordings.
    std::set<std::string> named;
    for (const auto& entry : entries())
        named.insert(entry.owner);
    std::error_code error;
    for (fs::directory_iterator it(ownersFolder(), error), end; !error && it != end; it.increment(error)) {
        const fs::path lock = it->path();
        const std::string name = lock.filename().string();
        if (name.size() != 36 + 5 || !name.ends_with(".lock") || !platform::isUUID(name.substr(0, 36)) ||
            named.contains(name.substr(0, 36)))
            continue;
        std::error_code ignored;
        if (fs::symlink_status(lock, ignored).type() != fs::file_type::regular)
            continue;
        // Removed while this holds it, so that no owner can be using it.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(lock.c_str());
        ::close(fd);
    }
}

std::optional<SetAside> setAsideUnless(const std::function<bool(const Entry&)>& trusted) {
    const WriteLock guard;
    if (!guard.held())
        return std::nullopt;
    const auto read = readLocked();
    if (!read.damaged && std::all_of(read.entries.begin(), read.entries.end(),
                                     [&](const Entry& entry) { return isLive(entry) || trusted(entry); }))
        return std::nullopt;
    SetAside result{moveAsideLocked(), read.damaged, {}};
    for (const auto& entry : read.entries)
        for (const auto& path : {entry.raw, entry.log, entry.framed, entry.kept})
            if (!path.empty())
                result.named.push_back(path.lexically_normal());
    if (result.where != file()) {
        // Another copy's work in flight stays in the journal it goes on writing.
        std::vector<Entry> live;
        std::copy_if(read.entries.begin(), read.entries.end(), std::back_inserter(live), isLive);
        if (!live.empty())
            writeLocked(live);
    }
    return result;
}

bool keep(Entry& entry, const fs::path& movie, const std::string& base, const std::string& extension) {
    entry.kept = RecordingFiles::keepUnsaved(
        movie, base, extension, [&entry](const fs::path& from, const fs::path& to) {
            // Named first: a crash or a failure between the two leaves the movie where the entry says.
            Entry named = entry;
            named.kept = to;
            if (!put(named))
                throw fs::filesystem_error("Couldn’t note the recording", to,
                                           std::make_error_code(std::errc::io_error));
            RecordingFiles::moveFile(from, to);
        });
    return put(entry);
}

void settleMovies(Entry& entry) {
    entry.owner.clear();
    entry.raw.clear();
    entry.log.clear();
    entry.framed.clear();
    entry.saved = false;
    if (entry.cleanedStatusBar || !entry.kept.empty())
        put(entry);
    else
        remove(entry.id);
}

} // namespace RecordingJournal
