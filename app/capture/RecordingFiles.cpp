/*
 * Names, checks and moves a screen recorder's movie files, and words the messages for a recording
 * that could not be saved. Names come from a fresh upper-case UUID and are recognised again by
 * strict matching. A move tries a rename that cannot replace anything, then a copy; the numbered
 * moves build on this by picking a free name and trying again when it was taken. No state is kept
 * between calls, so what guards against other processes is the kernel's refusal to overwrite, not
 * a lock here.
 */
#include "app/capture/RecordingFiles.h"

#include <algorithm>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>

#include "app/capture/RecorderProcess.h"
#include "app/capture/Screenshots.h"
#include "platform/system/DataArea.h"
#include "platform/system/FileTree.h"
#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace RecordingFiles {

std::string newUUID() {
    // QUuid writes its hex digits in lower case, and isNamed refuses those, so without toUpper a
    // recorder's own files would not be recognised.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

fs::path temporaryFolder() {
    const auto folder = platform::temporaryDirectory();
    std::error_code error;
    return fs::is_directory(folder, error) ? folder : fs::path("/tmp");
}

bool isNamed(const std::string& name, std::string_view prefix,
             std::initializer_list<std::string_view> suffixes) {
    constexpr std::size_t uuid = 36;
    // For ".recording-" (11 characters) a name needs at least 47; this also keeps both substr
    // calls below within the string.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + uuid)
        return false;
    const std::string id = name.substr(prefix.size(), uuid);
    // The second test refuses the digits a to f in lower case, whatever isUUID itself accepts.
    if (!platform::isUUID(id) ||
        std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'f'; }))
        return false;
    // The whole remainder has to equal a suffix: after "framed-" and its UUID, ".mov" passes and
    // ".mov.part" does not.
    const std::string_view rest = std::string_view(name).substr(prefix.size() + uuid);
    return std::find(suffixes.begin(), suffixes.end(), rest) != suffixes.end();
}

int openOwnFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    // Checking the open descriptor, not the path, means the file cannot be swapped between the
    // check and its use. On success the caller owns the descriptor and closes it.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isOwnFile(const fs::path& path) {
    const int fd = openOwnFile(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace {

// Copies the regular file `from` to the new file `to`; an errno value, with nothing left at `to`
// when it is not 0.
int copyNew(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat status {};
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        // The status starts zeroed, so a mode of 0 means fstat failed and errno holds the reason;
        // otherwise the file is simply not a regular one. It is read before close, which may
        // change errno.
        const int code = status.st_mode == 0 ? errno : EINVAL;
        ::close(in);
        return code;
    }
    // O_EXCL makes an existing file fail with EEXIST, so the unlink at the end can only hit a file
    // created here. The mode stays private to the user until the contents are complete.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return code;
    }
    int code = platform::copyBytes(in, out);
    // Kept as the movie only once it is on the disk: the original goes next.
    if (code == 0 && (::fchmod(out, status.st_mode & 0777) != 0 || ::fsync(out) != 0))
        code = errno;
    // A close can report a late write error; it counts only when no earlier step failed, so the
    // first cause is the one returned.
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    if (code != 0)
        ::unlink(to.c_str());
    return code;
}

} // namespace

void moveFile(const fs::path& from, const fs::path& to) {
    // A taken name gives EEXIST, which is thrown below with its code intact; moveToNumbered relies
    // on that code to try the next name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // A file system without the no-replace rename takes the copy as well.
    if (errno != EXDEV && errno != EINVAL)
        throw fs::filesystem_error("Couldn’t move the recording", from, to,
                                   std::error_code(errno, std::generic_category()));
    if (const int code = copyNew(from, to); code != 0)
        throw fs::filesystem_error("Couldn’t move the recording", from, to,
                                   std::error_code(code, std::generic_category()));
    // The copy is complete by now, so a failure to remove the original does not fail the move.
    std::error_code ignored;
    fs::remove(from, ignored);
}

std::string recordingBase(const std::string& name, std::chrono::system_clock::time_point started) {
    return "Screen Recording " + Screenshots::sanitizedDeviceName(name) + " " +
           Screenshots::timestamp(started);
}

fs::path numberedDestination(const fs::path& folder, const std::string& base, const std::string& extension) {
    std::error_code ignored;
    fs::path destination = folder / (base + extension);
    // Numbering starts at 2, giving "base", "base 2", "base 3". A name that cannot be examined
    // counts as free, and the move then reports the real error.
    for (int number = 2; fs::exists(destination, ignored); ++number)
        destination = folder / (base + " " + std::to_string(number) + extension);
    return destination;
}

fs::path moveToNumbered(const fs::path& from, const fs::path& folder, const std::string& base,
                        const std::string& extension,
                        const std::function<void(const fs::path&, const fs::path&)>& move) {
    for (int attempt = 1;; ++attempt) {
        const fs::path destination = numberedDestination(folder, base, extension);
        try {
            move(from, destination);
            return destination;
        } catch (const fs::filesystem_error& error) {
            // Only a taken name is worth another round. The limit of 100 attempts stops a `move`
            // that keeps reporting file_exists from looping for ever.
            if (error.code() != std::errc::file_exists || attempt == 100)
                throw;
        }
    }
}

fs::path unsavedFolder() {
    return platform::dataFolderPath(platform::DataFolder::unsavedRecordings);
}

fs::path keepUnsaved(const fs::path& movie, const std::string& base, const std::string& extension,
                     const std::function<void(const fs::path&, const fs::path&)>& move) {
    // A recovery removes the folder once it is empty, also in another running copy: it is made
    // again when it went between its making and the move.
    for (int attempt = 1;; ++attempt) {
        std::error_code ignored;
        try {
            // Never into another user's folder: the movie stays where it is then.
            if (!platform::isOwnFolder(unsavedFolder(), true))
                throw fs::filesystem_error("Couldn’t keep the recording", unsavedFolder(),
                                           std::error_code(errno, std::generic_category()));
            return moveToNumbered(movie, unsavedFolder(), base, extension, move);
        } catch (const std::exception& error) {
            const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error);
            // A missing source gives the same error code as a missing folder, so the movie must
            // still exist for the folder to be the one that went.
            const bool folderWent = failure && failure->code() == std::errc::no_such_file_or_directory &&
                                    fs::exists(movie, ignored);
            // No exception derived from std::exception leaves here: the third failure, or one of
            // another kind, answers the movie's old path.
            if (!folderWent || attempt == 3)
                return movie;
        }
    }
}

void removeUnsavedFolderWhenEmpty() {
    if (platform::isOwnFolder(unsavedFolder()))
        ::rmdir(unsavedFolder().c_str());
}

std::string moveFailure(const fs::path& folder, const std::exception& error) {
    const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error);
    // The what() of a filesystem_error includes both paths, so only its code's message is used, as
    // in "Couldn’t move it into Movies: No space left on device."
    const std::string reason = failure ? failure->code().message() : std::string(error.what());
    return "Couldn’t move it into " + folder.filename().string() + ": " + reason + ".";
}

std::string unfinishedReason(const fs::path& movie, const std::optional<std::string>& said,
                             const std::optional<std::string>& unjudged) {
    if (unjudged)
        return "The recorder didn’t finish the movie, and " + *unjudged +
               ", so Tidewright can’t check or rebuild it.";
    // A disk with less than this left has no room for the movie's index, nor for a rebuild.
    constexpr std::uintmax_t room = 1 << 20;
    std::error_code error;
    const auto space = fs::space(movie.parent_path(), error);
    // When the free space cannot be read, the disk is not blamed and the next reason is tried.
    if (!error && space.available < room)
        return "The disk is full: the recorder couldn’t finish the movie in " + movie.parent_path().string() +
               ".";
    if (said)
        return *said + (said->ends_with(".") ? "" : ".");
    return "The recorder didn’t finish the movie, and it couldn’t be rebuilt.";
}

std::string keptDetail(const std::string& why, const fs::path& kept, Kept how) {
    // With no kept path there is nothing to point to, so `how` is ignored.
    if (kept.empty())
        return why;
    const std::string at = " The recording is kept at " + kept.string();
    switch (how) {
    case Kept::forGood:
        return why + at + ".";
    case Kept::notNoted:
        return why + at +
               ", but it couldn’t be noted for the next start: the recording journal couldn’t be "
               "written.";
    case Kept::offeredAgain:
        break;
    }
    return why + at + "; it is offered again at the next start.";
}

bool waitUntilLogFree(const fs::path& log, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!RecorderProcess::isLogFree(log) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Asked once more after the loop, so a lock let go during the last sleep still counts, and a
    // `wait` of zero still gets a real answer.
    return RecorderProcess::isLogFree(log);
}

} // namespace RecordingFiles
