#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the screen recorder has in flight, on disk, so that the next start can finish what a crash
// or a kill cut short: the status-bar override a recording applied, the movies of a recording
// and of its save, and movies kept after a failed save. One JSON file in the application's own
// folder, replaced atomically on every change; nothing is read from or written into that folder
// unless it is the user's own (platform::openOwnFolder). Any thread, any running copy: every
// read-modify-write of the file holds an exclusive lock (flock) on a lock file beside it.
// Each running copy that journals holds a lock of its own for as long as it runs (owner()); an
// entry whose owner still holds it is that copy's work in flight, which no other copy touches.
namespace RecordingJournal {

struct Entry {
    std::string id; // unique; a fresh UUID
    std::string deviceID;
    std::string name;
    bool physical = false;
    std::chrono::system_clock::time_point started;
    // The recording applied the clean status bar and must clear it (only the one it applied).
    bool cleanedStatusBar = false;
    std::filesystem::path raw;    // the recorder's movie; empty when none
    std::filesystem::path log;    // the recorder's log; while it is locked, a recorder still runs
    std::filesystem::path framed; // the framed movie a save writes; empty when none
    // The save has moved the movie into the folder; what is left is only to be removed.
    bool saved = false;
    // A movie a failed save left for the user, offered again at the next start.
    std::filesystem::path kept;
    // The running copy whose work in flight this is (its owner()); empty once the movies are
    // dealt with, when what is still owed is anyone's to finish.
    std::string owner;
    // The temporary folder of the copy that made the recording, where its movies are.
    std::filesystem::path temporary;
    // The kept movie cannot be rebuilt: a rebuild failed on a good reference, it holds no whole
    // picture, or nothing can tell what it holds. It stays kept; it was told once, and no start
    // records or tells anything for it again.
    bool rebuildFailed = false;

    bool operator==(const Entry&) const = default;
};

// ~/Library/Application Support/Skiffmoor/Recording Journal.json, from the home folder of now.
std::filesystem::path file();
// Every entry; none when the file is missing or damaged.
std::vector<Entry> entries();
// Adds the entry, or replaces the one with its id. False when the file could not be written.
// A damaged journal is set aside first, never written over.
bool put(const Entry& entry);
void remove(const std::string& id);

// This running copy's name as an owner of entries, a UUID; its lock is made on first use and held
// until the program ends. Empty when the lock cannot be made.
std::string owner();
// True when the entry's owner is a running copy: it still holds its lock.
bool isLive(const Entry& entry);
// The temporary folder that the running copy `owner` named in its lock (its recordings' movies are
// there), while that copy still holds the lock and only when the folder is the one its start took
// from its own environment; nothing otherwise (a lock no one holds, or one that is not a file of
// this user's, is only a file anyone could have written).
std::optional<std::filesystem::path> temporaryOfOwner(const std::string& owner);
// Takes the entry for this running copy, as it was read: true when the journal still holds it
// unchanged and no running copy owns it, and it now names this copy as its owner. Another copy
// that recovers at the same time finds it owned, and leaves it alone.
bool claim(const Entry& entry);
// Removes the locks that owners left when they ended, but those of owners the journal still
// names. Blocking.
void sweepOwners();

struct SetAside {
    std::filesystem::path where; // still file() when it could not be moved
    bool damaged = false;        // it could not be read at all
    // Every path its entries named, in normal form: nothing acts on them while it is told.
    std::vector<std::filesystem::path> named;
};
// Moves the journal aside when it is damaged or `trusted` refuses any of its entries that is not
// live (another copy's work in flight is never judged): renamed beside itself to a name nothing
// reads, never removed, so that nothing acts on any of it and the user can look at it. The live
// entries it held are written to a new journal. Nothing when every entry is live or trusted, or
// there is no journal.
std::optional<SetAside> setAsideUnless(const std::function<bool(const Entry&)>& trusted);
// Keeps `movie` for the user in the unsaved folder (RecordingFiles::keepUnsaved), the journal
// naming each place in `entry.kept` before the movie goes there, so that it never names only a
// place the movie has left; `entry.kept` is then where the movie is. False when the journal could
// not be written: the movie then stays where it was, where what the journal held before names it.
// Blocking.
bool keep(Entry& entry, const std::filesystem::path& movie, const std::string& base,
          const std::string& extension);
// The recording's movies are dealt with: its entry forgets them and its owner and stays only for
// what is still owed (the status bar to clear, a kept movie to offer again), else it goes.
void settleMovies(Entry& entry);

} // namespace RecordingJournal
