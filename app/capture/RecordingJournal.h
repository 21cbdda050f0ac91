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
// folder, replaced atomically on every change. Any thread, any running copy: every
// read-modify-write of the file holds an exclusive lock (flock) on a lock file beside it.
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

    bool operator==(const Entry&) const = default;
};

// ~/Library/Application Support/Skiffmoor/Recording Journal.json, from the home folder of now.
std::filesystem::path file();
// Every entry; none when the file is missing or unreadable.
std::vector<Entry> entries();
// Adds the entry, or replaces the one with its id. False when the file could not be written.
bool put(const Entry& entry);
void remove(const std::string& id);
// Moves the journal aside when `trusted` refuses any of its entries: renamed beside itself to a
// name nothing reads, never removed, so that nothing acts on any of it and the user can look at it.
// Answers where it is now (still file() when it could not be moved); nothing when every entry is
// trusted or there is no journal.
std::optional<std::filesystem::path> setAsideUnless(const std::function<bool(const Entry&)>& trusted);
// The recording's movies are dealt with: its entry forgets them and stays only for what is still
// owed (the status bar to clear, a kept movie to offer again), else it goes.
void settleMovies(Entry& entry);

} // namespace RecordingJournal
