#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The screen recorder's files: what they are called, where they are kept, and how a movie goes
// into a folder. Shared by the save and by the start-up recovery, which acts only on names this
// makes.
namespace RecordingFiles {

// The recorder's movie and log: ".recording-" + UUID + ".mov", ".mp4" or ".log".
inline constexpr std::string_view recorderPrefix = ".recording-";
// The framed movie a save writes: "framed-" + UUID + ".mov".
inline constexpr std::string_view framedPrefix = "framed-";

std::string newUUID();

// The user's temporary folder ($TMPDIR, else /tmp), without throwing when $TMPDIR is unusable: a
// start or a save that threw here would leave the recorder starting or saving for good.
std::filesystem::path temporaryFolder();

// True when `name` is exactly `prefix` + an upper-case UUID (as newUUID and platform::makeUUID
// write it) + one of `suffixes`.
bool isNamed(const std::string& name, std::string_view prefix,
             std::initializer_list<std::string_view> suffixes);

// Opens `path` for reading when it is a regular file of this user's, judged on the descriptor
// (opened without following a link, and without waiting on a FIFO); -1 otherwise. The shared
// temporary folder holds other users' files under names like the recorder's.
int openOwnFile(const std::filesystem::path& path);

// True when openOwnFile would open `path`.
bool isOwnFile(const std::filesystem::path& path);

// A rename, or a copy and removal when the folder is on another file system (the temporary folder
// often is): the copy is flushed before the original goes, and a copy that fails (a full disk) is
// removed, never left as a part of the movie under its name. Throws
// std::filesystem::filesystem_error; never overwrites.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The saved file's name without number and extension.
std::string recordingBase(const std::string& name, std::chrono::system_clock::time_point started);

// `base` + extension in `folder`, or with " 2", " 3"… before the extension, the first free one.
std::filesystem::path numberedDestination(const std::filesystem::path& folder, const std::string& base,
                                          const std::string& extension);

// Moves `from` into `folder` under the first free numbered name (numberedDestination) with `move`
// (moveFile, unless given), which never overwrites; a name that another save took between its
// choice and the move is passed over for the next free one. Answers the name; throws as `move`
// does.
std::filesystem::path moveToNumbered(
    const std::filesystem::path& from, const std::filesystem::path& folder, const std::string& base,
    const std::string& extension,
    const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& move = moveFile);

// Where movies that could not be saved into the folder are kept until the user has them: the
// application's own folder, which nothing clears behind the user's back (the temporary folder is).
std::filesystem::path unsavedFolder();

// Moves `movie` into the unsaved folder under the name it would have had, with `move` (moveFile,
// unless given); answers where the movie is now (still `movie` when it could not be moved).
// Blocking.
std::filesystem::path keepUnsaved(
    const std::filesystem::path& movie, const std::string& base, const std::string& extension,
    const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& move = moveFile);

// Removes the unsaved folder once its last movie has gone; a folder that holds anything stays.
void removeUnsavedFolderWhenEmpty();

// Why a movie could not be moved into `folder`, in words: the reason, not the paths.
std::string moveFailure(const std::filesystem::path& folder, const std::exception& error);

// Why the movie at `movie`, which its recorder did not finish, is not saved: why nothing can tell
// what it holds (`unjudged`, as MovieSalvage::PictureData::why says it) when that is so; else the
// full disk it is on, else what the recorder said, else that it could not be rebuilt.
std::string unfinishedReason(const std::filesystem::path& movie,
                             const std::optional<std::string>& said = std::nullopt,
                             const std::optional<std::string>& unjudged = std::nullopt);

// What becomes of a movie that is kept: offered again at the next start; kept for good, as its
// rebuild failed and nothing more is tried; or left where it is without the journal's word for the
// next start, which could not be written.
enum class Kept { offeredAgain, forGood, notNoted };

// A failed save's detail, said in full: why, where the movie is kept, and what becomes of it.
std::string keptDetail(const std::string& why, const std::filesystem::path& kept,
                       Kept how = Kept::offeredAgain);

// Waits until no recorder writes beside `log` any more; false when one still does after `wait`.
bool waitUntilLogFree(const std::filesystem::path& log, std::chrono::milliseconds wait);

} // namespace RecordingFiles
