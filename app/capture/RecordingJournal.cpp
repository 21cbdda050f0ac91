#include "app/capture/RecordingJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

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
// cannot be made, the write that follows fails as well; the read goes ahead unordered.
class WriteLock {
public:
    WriteLock()
        : threads_(lock())
        , files_([] {
            const fs::path journal = file();
            std::error_code ignored;
            fs::create_directories(journal.parent_path(), ignored);
            return platform::lockFileBeside(journal);
        }()) {}

private:
    std::lock_guard<std::mutex> threads_;
    platform::FileLock files_;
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
            {"kept", entry.kept.string()}};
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
    return entry;
}

std::vector<Entry> readLocked() {
    std::vector<Entry> result;
    const auto text = platform::readFile(file(), platform::maxManifestFileSize);
    if (!text)
        return result;
    const json document = json::parse(*text, nullptr, false);
    if (!document.is_object() || !document.contains("recordings") || !document["recordings"].is_array())
        return result;
    for (const auto& item : document["recordings"]) {
        if (!item.is_object())
            continue;
        try {
            auto entry = decode(item);
            if (!entry.id.empty())
                result.push_back(std::move(entry));
        } catch (const json::exception&) {
            // A field of the wrong type: the entry is not ours to act on.
        }
    }
    return result;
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
    return readLocked();
}

bool put(const Entry& entry) {
    const WriteLock guard;
    auto all = readLocked();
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
    auto all = readLocked();
    const auto before = all.size();
    std::erase_if(all, [&](const Entry& entry) { return entry.id == id; });
    if (all.size() != before)
        writeLocked(all);
}

std::optional<fs::path> setAsideUnless(const std::function<bool(const Entry&)>& trusted) {
    const WriteLock guard;
    const auto all = readLocked();
    if (std::all_of(all.begin(), all.end(), trusted))
        return std::nullopt;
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

void settleMovies(Entry& entry) {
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
