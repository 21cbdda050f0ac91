#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The journals of the snapshot store's multi-step writes, private to the store. A journal is a
// file of its own in journalFolder(), named after a fresh UUID with journalSuffix, held locked
// (flock) by the job that writes it for as long as the job runs, and removed last when the job
// ends. Every record reaches the disk before the change it names is made, so a job cut off at any
// point (the program killed, the machine stopped) is settled by the next recovery: at launch and
// before every restore. Records, one a line, fields separated by tabs, each field's bytes outside
// printable ASCII (and "%") percent-encoded; the first record names the job:
//   restore <container> <staging> <backup> <bundle id> <udid>   a restore (SnapshotRestore.cpp)
//   save <snapshot folder>                                       a save (SnapshotStore.cpp)
namespace SnapshotStore::journal {

// The folder keeps the name it had when only restores kept a journal.
std::filesystem::path journalFolder();
inline const std::string journalSuffix = ".journal";

// Restores, recoveries and the start of a save's journal take turns: a recovery must never settle
// a job whose journal is still being begun.
std::mutex& journalLock();

// The whole records of the journal at `file`; a record cut off while it was written names a change
// never made and is left out. Nothing when the file can't be read or a record is malformed.
std::optional<std::vector<std::vector<std::string>>> readRecords(const std::filesystem::path& file);

// A new journal file, held locked while this lives; every record reaches the disk before append()
// returns. Throws std::filesystem::filesystem_error.
class Writer {
public:
    explicit Writer(std::filesystem::path file);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void append(const std::vector<std::string>& fields);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
};

// Removes a journal file; a failure is ignored.
void removeJournal(const std::filesystem::path& file);

// Ends the save that the journal's records describe, the journal's lock held: a snapshot folder
// without a readable manifest is removed, a complete one is kept; the journal goes once the folder
// is complete or gone.
void settleSave(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& records);

} // namespace SnapshotStore::journal
