/*
 * Keeps snapshot journals as text files that grow by one line per record, with tabs between
 * percent-encoded fields. A Writer creates its journal with the first record already inside and
 * holds an exclusive flock on it while it lives. A Claim tries for the same lock without waiting,
 * so getting it shows that no Writer is still at work on that file. The file's extension tells
 * running, unfinished and set-aside journals apart, and renaming moves a journal from one state to
 * the next.
 */
#include "app/snapshots/SnapshotJournal.h"

#include <sstream>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/Toast.h"
#include "app/snapshots/SnapshotStore.h"
#include "platform/system/DataArea.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace SnapshotStore::journal {

namespace {

// Bytes 0x21 to 0x7E other than "%" stay as they are, the rest become "%" and two upper-case
// digits: "a b%" gives "a%20b%25". Tabs and line feeds thus never appear inside a field, which
// lets readRecords() split on them. The loop variable is unsigned because a negative char would
// index outside `hex`.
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

// The inverse of encodeField(), taking upper-case digits only. A malformed escape makes the whole
// field invalid instead of passing through as text.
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
        // Both digits must exist: "%4" has size 2 and is refused at i = 0, while "%41" has size 3
        // and goes on.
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

// Whether the file open on `fd` is the one at `path` (not removed or replaced since it was opened).
bool sameFile(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    // lstat() does not follow a link at the path, so a link put in the file's place does not
    // match. Device and inode together identify a file.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Reads errno, so it must still hold the failed call's code; that is why callers save it across
// close() and unlink().
[[noreturn]] void fail(const fs::path& file) {
    throw fs::filesystem_error("cannot write the snapshot journal", file,
                               std::error_code(errno, std::generic_category()));
}

} // namespace

fs::path journalFolder() {
    return platform::dataFolderPath(platform::DataFolder::restores);
}

std::mutex& journalLock() {
    static std::mutex lock;
    return lock;
}

// Empty when the file cannot be read or any field is malformed: one bad escape rejects the whole
// journal, so nobody acts on part of it.
std::optional<std::vector<std::vector<std::string>>> readRecords(const fs::path& file) {
    const auto text = platform::readFile(file, platform::maxStateFileSize);
    if (!text)
        return std::nullopt;
    std::vector<std::vector<std::string>> records;
    std::size_t start = 0;
    // Only lines that end in a line feed count. A last record cut short by an interrupted append()
    // is dropped, and the records before it remain usable.
    for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields;
        std::istringstream line(text->substr(start, end - start));
        for (std::string field; std::getline(line, field, '\t');) {
            const auto decoded = decodeField(field);
            if (!decoded)
                return std::nullopt;
            fields.push_back(*decoded);
        }
        if (!fields.empty())
            records.push_back(std::move(fields));
    }
    return records;
}

namespace {

// A journal begun as a file with no name in its folder: locked and given its first record before
// it is linked in under its name, so no recovery anywhere ever sees it half begun. -1 with errno
// set when it could not be made so (a file system without unnamed files, no /proc): the caller
// begins it under a temporary name instead. Throws once the journal exists under another name.
int beginUnnamed(const fs::path& file, const std::string& firstLine) {
    const int fd = ::open(file.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // Keeps errno across close(), because the Writer decides by it whether to fall back or to
    // fail.
    const auto giveUp = [&] {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    };
    if (::flock(fd, LOCK_EX) != 0)
        return giveUp();
    for (std::size_t written = 0; written < firstLine.size();) {
        const ssize_t n = ::write(fd, firstLine.data() + written, firstLine.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return giveUp();
        written += static_cast<std::size_t>(n);
    }
    // The record reaches the disk before the name exists, so a crash cannot leave a named journal
    // without its first line.
    if (::fdatasync(fd) != 0)
        return giveUp();
    // Linking through /proc gives the unnamed file its name without the extra privilege that
    // linking a bare descriptor can need. linkat() refuses an existing name with EEXIST instead of
    // replacing it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return giveUp();
    return fd;
}

std::string lineOf(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty())
            line += '\t';
        line += encodeField(field);
    }
    return line + '\n';
}

} // namespace

Writer::Writer(fs::path file, const std::vector<std::string>& first)
    : file_(std::move(file)) {
    platform::checkOwnFolder(file_.parent_path());
    fd_ = beginUnnamed(file_, lineOf(first));
    // A name already in use must stop here: the fallback below ends in rename(), which would
    // replace the journal that is there.
    if (fd_ < 0 && errno == EEXIST)
        fail(file_);
    if (fd_ >= 0) {
        syncFolder();
        return;
    }
    const auto temporary = fs::path(file_).replace_extension(temporarySuffix);
    // A recovery elsewhere may take the new file away between its creation and its lock, as it
    // would one left by a job that was cut off there: then it is made again.
    for (int attempt = 0;; ++attempt) {
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(temporary);
        if (::flock(fd, LOCK_EX) != 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            fail(temporary);
        }
        // The lock may be granted on a file that a recovery has just unlinked. Records written
        // there would be lost with the descriptor, so the path must still lead to this very file.
        if (sameFile(fd, temporary)) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        // Ten attempts are made. No system call has failed at this point, so errno is set by hand
        // for fail().
        if (attempt == 9) {
            errno = ENOENT;
            fail(temporary);
        }
    }
    try {
        append(first);
    } catch (...) {
        ::unlink(temporary.c_str());
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    // The lock belongs to the open file and not to its name, so it stays held through the rename.
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        ::close(fd_);
        fd_ = -1;
        errno = code;
        fail(file_);
    }
    syncFolder();
}

// Syncing a file does not cover its entry in the folder, so the new name is made durable
// separately. This is best effort: a failure here is not reported.
void Writer::syncFolder() const {
    const int folder = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Closing drops the lock but leaves the file, so a journal that was not removed can be claimed by
// a recovery.
Writer::~Writer() {
    if (fd_ >= 0)
        ::close(fd_);
}

// On return the record is on disk, so a step may be recorded before it is taken. Must not be
// called after remove(), which gives up the descriptor.
void Writer::append(const std::vector<std::string>& fields) {
    const std::string line = lineOf(fields);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(file_);
        written += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd_) != 0)
        fail(file_);
}

void Writer::remove() {
    // Unlinked while still locked. A Claim that opened the file earlier gets the lock only after
    // the close, and its sameFile() check then fails.
    removeJournal(file_);
    ::close(fd_);
    fd_ = -1;
}

Claim::Claim(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a pipe of that name, and O_NOFOLLOW refuses a
    // link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // The lock comes first and the comparison second; the other way round, the file could be
    // replaced between the two.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, file))
        fd_ = fd;
    else
        ::close(fd);
}

Claim::~Claim() {
    if (fd_ >= 0)
        ::close(fd_);
}

void removeJournal(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

namespace {

// The files in journalFolder() whose extension is `suffix`, in listing order.
std::vector<fs::path> filesEndingIn(const std::string& suffix) {
    std::vector<fs::path> files;
    // Journals are acted on only in a folder of our own: a link there leads to files no job of ours
    // wrote.
    if (!platform::isOwnFolder(journalFolder()))
        return files;
    std::error_code error;
    for (fs::directory_iterator it(journalFolder(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == suffix)
            files.push_back(it->path());
    return files;
}

} // namespace

std::vector<fs::path> journals() {
    return filesEndingIn(journalSuffix);
}

std::vector<fs::path> setAsideJournals() {
    return filesEndingIn(setAsideSuffix);
}

void removeUnfinished() {
    for (const auto& file : filesEndingIn(temporarySuffix))
        if (const Claim claim(file); claim.held())
            removeJournal(file);
}

// Neither rename replaces an existing file, so a journal set aside earlier under the same name
// survives and this one gets a UUID before the suffix. If both fail, the original path comes back,
// which tells the caller that nothing moved.
fs::path setAside(const fs::path& file) {
    auto aside = fs::path(file).replace_extension(setAsideSuffix);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
        return aside;
    aside = fs::path(file).replace_extension("." + platform::makeUUID() + setAsideSuffix);
    return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ? aside : file;
}

// One file is named by its full path. For several, only the first one's folder is given, so all of
// them must lie in the same folder.
void tellSetAside(const std::vector<fs::path>& files) {
    if (files.empty())
        return;
    const std::string why = "named files that no snapshot save or restore makes, so nothing was changed";
    if (files.size() == 1)
        showToast("A snapshot journal was set aside",
                  "It " + why + ". It is kept as " + files[0].string() + ".", "exclamationmark.triangle",
                  true, true);
    else
        showToast(std::to_string(files.size()) + " snapshot journals were set aside",
                  "They " + why + ". They are kept in " + files[0].parent_path().string() + ".",
                  "exclamationmark.triangle", true, true);
}

} // namespace SnapshotStore::journal
