#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The journals of the snapshot store's multi-step writes, private to the store. A journal is a
// file of its own in journalFolder(), named after a fresh UUID with journalSuffix, held locked
// (flock) by the job that writes it for as long as the job runs, and removed last when the job
// ends, the lock still held. It is begun as a file with no name, locked and given its first record,
// and only then linked in under its name (where the file system has no unnamed files: written and
// locked under a temporary name, temporarySuffix, then renamed into place), so that no other
// running copy of the program ever sees a journal that is not locked by its job; only a process
// that holds a journal's lock removes it. Every record
// reaches the disk before the change it names is made, so a job cut off at any point (the program
// killed, the machine stopped) is settled by the next recovery: at launch and before every
// restore. Records, one a line, fields separated by tabs, each field's bytes outside printable
// ASCII (and "%") percent-encoded; the first record names the job:
//   restore <container> <staging> <backup> <bundle id> <udid>   a restore (SnapshotRestore.cpp)
//   save <snapshot folder>                                       a save (SnapshotStore.cpp)
namespace SnapshotStore::journal {

// The folder keeps the name it had when only restores kept a journal.
std::filesystem::path journalFolder();
inline const std::string journalSuffix = ".journal";
// A journal still being begun, not yet in place.
inline const std::string temporarySuffix = ".journal-new";
// A journal that a recovery would not act on, kept for the user to look at.
inline const std::string setAsideSuffix = ".set-aside";

// Restores, recoveries and the start of a save's journal take turns: a recovery must never settle
// a job whose journal is still being begun.
std::mutex& journalLock();

// The whole records of the journal at `file`; a record cut off while it was written names a change
// never made and is left out. Nothing when the file can't be read or a record is malformed.
std::optional<std::vector<std::vector<std::string>>> readRecords(const std::filesystem::path& file);

// A new journal at `file` whose first record is `first`, held locked while this lives: it appears
// at `file` only once it is locked and its first record is on disk. Every record reaches the disk
// before append() returns. Throws std::filesystem::filesystem_error, or platform::NotOwnFolder
// when the journal's folder is a link or another user's.
class Writer {
public:
    Writer(std::filesystem::path file, const std::vector<std::string>& first);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void append(const std::vector<std::string>& fields);
    // Removes the journal, its lock still held, and lets go of it; nothing more is appended.
    void remove();
    const std::filesystem::path& file() const { return file_; }

private:
    void syncFolder() const;

    std::filesystem::path file_;
    int fd_ = -1;
};

// The lock of the journal (or temporary journal) at `file`, taken when no one holds it and kept
// while this lives; held() is false when someone else holds it or the file at `file` is no longer
// the one that was locked.
class Claim {
public:
    explicit Claim(const std::filesystem::path& file);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Removes a journal file whose Claim the caller holds; a failure is ignored.
void removeJournal(const std::filesystem::path& file);

// The journals in journalFolder(), in listing order.
std::vector<std::filesystem::path> journals();

// The journals that recoveries set aside, in listing order.
std::vector<std::filesystem::path> setAsideJournals();

// Removes the temporary journals that no one holds: their jobs were cut off before they began.
void removeUnfinished();

// Ends the save that the journal's records describe, the journal's lock held: a snapshot folder
// without a readable manifest is removed, a complete one is kept; the journal goes once the folder
// is complete or gone. False, and nothing done, when the records name anything but a snapshot
// folder directly in an app folder of the root, reached without a link.
bool settleSave(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& records);

// Renames the journal at `file`, whose lock the caller holds, to the same name with ".set-aside"
// in place of its suffix, so that no recovery reads it again and the user can look at it.
// Answers where it is now (`file` itself when it could not be renamed).
std::filesystem::path setAside(const std::filesystem::path& file);

// Tells the user, in one notice, of the journals a recovery set aside; nothing when there are none.
void tellSetAside(const std::vector<std::filesystem::path>& files);

} // namespace SnapshotStore::journal
