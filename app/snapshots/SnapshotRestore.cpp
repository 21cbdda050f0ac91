// The restore of a simulator snapshot: checks, a sweep of this app's leftovers, a staged copy,
// a swap made only of journalled moves, and either discarding the backup or undoing the journal.
//
// The journal is a file of its own, written ahead of every change it names and flushed to disk
// before the change is made, so that a restore cut off at any point (the program killed, the
// machine stopped) is rolled back to exactly the old data at the next launch or before the next
// restore. Records, one a line, fields separated by tabs, each field's bytes outside printable
// ASCII (and "%") percent-encoded:
//   restore <container> <staging> <backup> <bundle id> <udid>   first line
//   preferences <saved copy> <the container's preferences file>  before the domain is emptied
//   move <from> <to>        before each move (a folder created empty is entered as a move from
//                           its place in the staging folder)
//   swapped                 once the swap is complete: from here on the restore is finished
// A restore that ended, either way, removes its journal last, after its staging and backup folders.

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/cleaner/Cleanup.h"
#include "app/cleaner/ScanHelpers.h"
#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/PropertyList.h"

#include <QUuid>

namespace fs = std::filesystem;

namespace SnapshotStore {

namespace {

const std::string containerManagerPrefix = ".com.apple.mobile_container_manager";
const std::string restorePrefix = ".moorage-restore-";
const std::string backupPrefix = ".moorage-backup-";
const std::string ownerMarker = ".moorage-app";
const std::string savedPreferences = ".moorage-preferences.plist";
const std::string journalSuffix = ".journal";
const char* const containerItems[] = {"Documents", "Library", "tmp"};

// Restores and recoveries in this process take turns: a recovery must never roll back a restore
// that is still running.
std::mutex journalLock;

std::string description(const std::exception& error) {
    if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error))
        return fsError->code().message();
    return error.what();
}

void deleteQuietly(const fs::path& url) {
    try {
        Cleanup::deleteItem(url);
    } catch (const std::exception&) {
    }
}

std::optional<std::string> markerOf(const fs::path& folder) {
    return platform::readFile(folder / ownerMarker, platform::maxManifestFileSize);
}

void writeMarker(const fs::path& folder, const std::string& bundleID) {
    std::ofstream out(folder / ownerMarker, std::ios::binary | std::ios::trunc);
    out << bundleID;
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot mark the folder", folder,
                                   std::make_error_code(std::errc::io_error));
}

std::string upperUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

fs::path journalFolder() {
    return root().parent_path() / "Restores";
}

std::string encodeField(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> decodeField(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

struct Move {
    fs::path from;
    fs::path to;
};

// One restore's journal as read back.
struct Journal {
    fs::path container, staging, backup;
    std::string bundleID, udid;
    std::optional<std::pair<fs::path, fs::path>> preferences; // saved copy, container's file
    std::vector<Move> moves;
    bool swapped = false;
};

std::optional<Journal> readJournal(const fs::path& file) {
    const auto text = platform::readFile(file, platform::maxStateFileSize);
    if (!text)
        return std::nullopt;
    Journal journal;
    bool header = false;
    std::size_t start = 0;
    // Only whole lines count: a record cut off while it was written names a change never made.
    for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields;
        std::istringstream line(text->substr(start, end - start));
        for (std::string field; std::getline(line, field, '\t');) {
            const auto decoded = decodeField(field);
            if (!decoded)
                return std::nullopt;
            fields.push_back(*decoded);
        }
        if (fields.empty())
            continue;
        const auto& kind = fields[0];
        if (!header) {
            if (kind != "restore" || fields.size() != 6)
                return std::nullopt;
            journal.container = fields[1];
            journal.staging = fields[2];
            journal.backup = fields[3];
            journal.bundleID = fields[4];
            journal.udid = fields[5];
            header = true;
        } else if (kind == "preferences" && fields.size() == 3) {
            journal.preferences = {fs::path(fields[1]), fs::path(fields[2])};
        } else if (kind == "move" && fields.size() == 3) {
            journal.moves.push_back({fields[1], fields[2]});
        } else if (kind == "swapped" && fields.size() == 1) {
            journal.swapped = true;
        } else {
            return std::nullopt;
        }
    }
    if (!header)
        return std::nullopt;
    return journal;
}

// The journal file of one running restore; every record reaches the disk before append() returns.
class JournalWriter {
public:
    explicit JournalWriter(fs::path file)
        : file_(std::move(file)) {
        fs::create_directories(file_.parent_path());
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw fs::filesystem_error("cannot write the restore journal", file_,
                                       std::error_code(errno, std::generic_category()));
        syncFolder();
    }
    ~JournalWriter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void append(const std::vector<std::string>& fields) {
        std::string line;
        for (const auto& field : fields) {
            if (!line.empty())
                line += '\t';
            line += encodeField(field);
        }
        line += '\n';
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw fs::filesystem_error("cannot write the restore journal", file_,
                                           std::error_code(errno, std::generic_category()));
            written += static_cast<std::size_t>(n);
        }
        if (::fdatasync(fd_) != 0)
            throw fs::filesystem_error("cannot write the restore journal", file_,
                                       std::error_code(errno, std::generic_category()));
    }

    const fs::path& file() const { return file_; }

private:
    void syncFolder() {
        const int folder = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    fs::path file_;
    int fd_ = -1;
};

// Removes a backup folder in one pass: folders inside it that were left without write permission
// are opened up as the removal reaches them (what unlockBackup does ahead of a removal). A folder
// that is no backup of ours in the user's Library is only removed under the plain rule.
void discardBackup(const fs::path& backup) {
    try {
        if (backup.filename().string().starts_with(backupPrefix) && Cleanup::isInsideUserLibrary(backup))
            Cleanup::deleteItemUnlocking(backup);
        else
            Cleanup::deleteItem(backup);
    } catch (const std::exception&) {
    }
}

bool renameBack(const fs::path& to, const fs::path& from) {
    try {
        fileOperations().moveItem(to, from);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void removeWorkFolders(const Journal& journal) {
    discardBackup(journal.backup);
    deleteQuietly(journal.staging);
}

bool gone(const fs::path& path) {
    return !itemExists(path);
}

// Undoes the journal's moves, last first, and puts the app's preferences file back. True when
// every item is back where it was; the backup is then no longer needed.
bool rollBack(const Journal& journal) {
    bool complete = true;
    for (auto entry = journal.moves.rbegin(); entry != journal.moves.rend(); ++entry) {
        if (itemExists(entry->from) || !itemExists(entry->to))
            continue; // never made, or already undone
        if (!renameBack(entry->to, entry->from))
            complete = false;
    }
    if (journal.preferences) {
        const auto& [saved, file] = *journal.preferences;
        if (!itemExists(file) && itemExists(saved)) {
            std::error_code error;
            fs::create_directories(file.parent_path(), error);
            if (!renameBack(saved, file))
                complete = false;
        }
    }
    if (itemExists(journal.preferences
                       ? journal.preferences->second
                       : journal.container / "Library" / "Preferences" / (journal.bundleID + ".plist")))
        runProcess(commandtext::xcrun(),
                   {"simctl", "spawn", journal.udid, "defaults", "import", journal.bundleID,
                    (journal.preferences
                         ? journal.preferences->second
                         : journal.container / "Library" / "Preferences" / (journal.bundleID + ".plist"))
                        .string()});
    return complete;
}

// Ends what the journal at `file` describes: a restore cut off before its swap was complete is
// rolled back, one cut off after it is finished. The journal goes once its work folders are gone;
// a journal whose rollback could not move everything back stays for the next attempt, and so does
// its backup.
void settle(const fs::path& file) {
    // A restore still running (in another copy of the program) holds its journal locked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;
    const auto journal = readJournal(file);
    if (!journal) {
        // Cut off while its first line was written: nothing was changed yet.
        std::error_code ignored;
        fs::remove(file, ignored);
        return;
    }
    if (!journal->swapped && !rollBack(*journal))
        return;
    removeWorkFolders(*journal);
    if (gone(journal->backup) && gone(journal->staging)) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

void settleAll() {
    std::error_code error;
    for (fs::directory_iterator it(journalFolder(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == journalSuffix)
            settle(it->path());
}

// True when a sweep may remove this leftover backup: its app's container holds every container
// item again, so the backup is not the only copy of any of them.
bool containerIsComplete(const fs::path& backup, const fs::path& container) {
    for (const auto* item : containerItems)
        if (itemExists(backup / item) && !itemExists(container / item))
            return false;
    return true;
}

} // namespace

void recoverInterruptedRestores() {
    const std::lock_guard lock(journalLock);
    settleAll();
}

void restore(const AppSnapshot& snapshot, const SimulatorApp& app, const SimulatorInstall& install) {
    // Phase 1: checks that change nothing.
    if (snapshot.bundleID != app.id)
        throw SnapshotError("This snapshot belongs to another app.");
    // The bundle identifier names the preferences file and marks this app's working folders.
    if (!isSafeComponent(app.id))
        throw SnapshotError("The app’s bundle identifier can’t name a folder.");
    if (!install.dataContainer)
        throw SnapshotError("The app has no data container on " + install.deviceName + ".");
    const auto snapshotFolder = folder(snapshot);
    if (!itemExists(snapshotFolder / "info.json"))
        throw SnapshotError("The snapshot is missing.");
    const auto container = *install.dataContainer;
    if (!itemExists(container) || isSymbolicLink(container))
        throw SnapshotError(app.name + "’s data on " + install.deviceName +
                            " moved. Open the menu again and retry.");
    for (const auto* item : containerItems)
        if (isSymbolicLink(container / item))
            throw SnapshotError(
                std::string(item) +
                " in the app’s container is a link. Restore refused to avoid writing elsewhere.");
    std::vector<std::pair<std::string, fs::path>> groups;
    for (const auto& [group, groupFolder] : install.groupContainers)
        if (itemExists(groupFolder) && !install.sharedGroups.contains(group))
            groups.emplace_back(group, groupFolder);
    for (const auto& [group, groupFolder] : groups) {
        if (isSymbolicLink(groupFolder) || isSymbolicLink(groupFolder / "Library"))
            throw SnapshotError("App group " + group +
                                " is a link. Restore refused to avoid writing elsewhere.");
        if (!isSafeComponent(group))
            throw SnapshotError("App group " + group + " can’t name a folder.");
    }
    if (!isSafeToDelete(container))
        throw SnapshotError("Unexpected container location.");
    for (const auto& [group, groupFolder] : groups)
        if (!isSafeToDelete(groupFolder))
            throw SnapshotError("Unexpected container location.");

    const std::lock_guard lock(journalLock);

    // Phase 2: first settle every restore that was cut off (so that its backup is put back, not
    // swept), then sweep what finished restores of this app left beside the containers.
    settleAll();
    auto containerPath = container.lexically_normal().string();
    while (containerPath.size() > 1 && containerPath.back() == '/')
        containerPath.pop_back();
    const auto containerParent = fs::path(containerPath).parent_path();
    for (const auto& item : folderEntries(containerParent)) {
        const auto name = item.filename().string();
        if (!name.starts_with(restorePrefix) && !name.starts_with(backupPrefix))
            continue;
        if (!itemExists(item) || !Cleanup::isInsideUserLibrary(item) || markerOf(item) != app.id)
            continue;
        if (name.starts_with(backupPrefix)) {
            if (!containerIsComplete(item, container))
                continue;
            discardBackup(item);
        } else {
            deleteQuietly(item);
        }
    }

    auto& files = fileOperations();
    const auto staging = containerParent / (restorePrefix + upperUUID());
    const auto backupID = upperUUID();
    const auto backup = containerParent / (backupPrefix + backupID);

    // The journal exists before anything is made or changed.
    std::optional<JournalWriter> journal;
    try {
        journal.emplace(journalFolder() / (backupID + journalSuffix));
        journal->append(
            {"restore", container.string(), staging.string(), backup.string(), app.id, install.udid});
    } catch (const std::exception& error) {
        if (journal) {
            const auto file = journal->file();
            journal.reset();
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        throw SnapshotError("Couldn’t restore (" + description(error) + "). " + app.name +
                            "’s data wasn’t changed.");
    }

    // Phase 3: read the whole snapshot into the staging folder while the app keeps running.
    try {
        files.createDirectory(staging);
        writeMarker(staging, app.id);
        for (const auto* item : containerItems)
            if (itemExists(snapshotFolder / "data" / item))
                files.copyItem(snapshotFolder / "data" / item, staging / item);
        files.createDirectory(staging / "groups");
        for (const auto& [group, _] : groups)
            if (itemExists(snapshotFolder / "groups" / group))
                files.copyItem(snapshotFolder / "groups" / group, staging / "groups" / group);
    } catch (const std::exception& error) {
        deleteQuietly(staging);
        const auto file = journal->file();
        journal.reset();
        if (gone(staging)) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        throw SnapshotError("Couldn’t read the snapshot (" + description(error) + "). " + app.name +
                            "’s data wasn’t changed.");
    }
    files.checkpoint(RestoreStep::staged);

    std::optional<std::string> swapFailure;

    // Phase 4: stop the app. The preferences file is kept in the backup, on disk and journalled,
    // before the domain is emptied, so that neither a rollback nor a recovery can lose it.
    runProcess(commandtext::xcrun(), {"simctl", "terminate", install.udid, app.id});
    files.checkpoint(RestoreStep::stopped);
    const auto preferencesFile = container / "Library" / "Preferences" / (app.id + ".plist");
    try {
        fs::create_directories(backup / "groups");
        writeMarker(backup, app.id);
        if (itemExists(preferencesFile) && !isSymbolicLink(preferencesFile)) {
            files.copyItem(preferencesFile, backup / savedPreferences);
            const int fd = ::open((backup / savedPreferences).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
            journal->append({"preferences", (backup / savedPreferences).string(), preferencesFile.string()});
        }
    } catch (const std::exception& error) {
        swapFailure = description(error);
    }
    if (!swapFailure) {
        files.checkpoint(RestoreStep::preferencesSaved);
        runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "delete", app.id});
        files.checkpoint(RestoreStep::preferencesDeleted);
    }

    // Phase 5: the swap, every move journalled before it is made.
    std::vector<Move> moves;
    const auto enter = [&](const fs::path& from, const fs::path& to) {
        journal->append({"move", from.string(), to.string()});
        moves.push_back({from, to});
    };
    const auto move = [&](const fs::path& from, const fs::path& to) {
        enter(from, to);
        files.moveItem(from, to);
    };
    if (!swapFailure) {
        try {
            for (const auto* item : containerItems)
                if (itemExists(container / item))
                    move(container / item, backup / item);
            for (const auto& [group, groupFolder] : groups) {
                files.createDirectory(backup / "groups" / group);
                for (const auto& entry : folderEntries(groupFolder))
                    if (!entry.filename().string().starts_with(containerManagerPrefix))
                        move(entry, backup / "groups" / group / entry.filename());
            }
            for (const auto* item : containerItems) {
                if (itemExists(staging / item)) {
                    move(staging / item, container / item);
                } else {
                    enter(staging / item, container / item);
                    files.createDirectory(container / item);
                }
            }
            for (const auto& [group, groupFolder] : groups)
                for (const auto& entry : folderEntries(staging / "groups" / group))
                    move(entry, groupFolder / entry.filename());
            journal->append({"swapped"});
        } catch (const std::exception& error) {
            swapFailure = description(error);
        }
    }

    if (!swapFailure) {
        files.checkpoint(RestoreStep::swapped);
        // Phase 6: finish.
        discardBackup(backup);
        if (itemExists(snapshotFolder / "preferences.plist"))
            runProcess(commandtext::xcrun(), {"simctl", "spawn", install.udid, "defaults", "import", app.id,
                                              (snapshotFolder / "preferences.plist").string()});
        deleteQuietly(staging);
        const auto file = journal->file();
        journal.reset();
        if (gone(backup) && gone(staging)) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        return;
    }

    // Rollback: undo the journal from its end. A move back that fails keeps the backup and the
    // journal, so the next launch tries again and no sweep takes the only copy.
    Journal undo;
    undo.container = container;
    undo.staging = staging;
    undo.backup = backup;
    undo.bundleID = app.id;
    undo.udid = install.udid;
    undo.moves = moves;
    if (itemExists(backup / savedPreferences))
        undo.preferences = {backup / savedPreferences, preferencesFile};
    const auto file = journal->file();
    journal.reset();
    if (rollBack(undo)) {
        removeWorkFolders(undo);
        if (gone(backup) && gone(staging)) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    throw SnapshotError("Couldn’t restore (" + *swapFailure + "). " + app.name +
                        "’s previous data was put back.");
}

} // namespace SnapshotStore
