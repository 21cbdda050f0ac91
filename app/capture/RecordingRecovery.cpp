#include "app/capture/RecordingRecovery.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>

#include <unistd.h>

#include "app/capture/MovieSalvage.h"
#include "app/capture/RecorderProcess.h"
#include "app/capture/RecordingFiles.h"
#include "app/capture/Screenshots.h"
#include "app/commands/CommandText.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/Toast.h"
#include "platform/system/ContainedPath.h"
#include "platform/system/Home.h"
#include "platform/tasks/MainThread.h"
#include "platform/tasks/Task.h"

namespace fs = std::filesystem;
using namespace RecordingFiles;
using RecordingJournal::Entry;
using Found = MovieSalvage::PictureData::Found;

namespace {

void notice(const std::string& title, const std::optional<std::string>& detail, bool failed,
            bool wholeDetail = false) {
    showToast(title, detail, "record.circle", failed, wholeDetail);
}

// The temporary folder whose movies an entry names: this copy's for an entry that names none, and
// the one the copy that made the recording named when something ties that folder to it: it is
// this copy's or /tmp, or the recording's owner, still running, holds its lock naming it as the
// temporary folder it started with. Any other folder is not trusted (a journal, and a lock no one
// holds, can name any folder of the user's), and the entry may act only in this copy's.
std::optional<fs::path> temporaryOf(const Entry& entry, const fs::path& ours) {
    if (entry.temporary.empty())
        return ours;
    if (!entry.temporary.is_absolute())
        return std::nullopt;
    for (const auto& part : entry.temporary.relative_path())
        if (part == "." || part == "..")
            return std::nullopt;
    const fs::path named = entry.temporary.lexically_normal();
    if (named == ours.lexically_normal() || named == fs::path("/tmp"))
        return entry.temporary;
    if (const auto owners = RecordingJournal::temporaryOfOwner(entry.owner);
        owners && owners->lexically_normal() == named)
        return entry.temporary;
    return ours;
}

// `entry` as recovery may act on it, or nothing when it names anything a recording and its save
// could not have made: only the recorder's movie and log and the framed movie, in the recording's
// temporary folder under their own names, and movies kept in the unsaved folder; each a regular
// file or nothing, never a link. Its paths come back in their normal form, which is what is acted
// on.
std::optional<Entry> ownEntry(Entry entry, const fs::path& ours) {
    const auto temporary = temporaryOf(entry, ours);
    if (!temporary)
        return std::nullopt;
    const auto inTemporary =
        [&](const fs::path& path, std::string_view prefix,
            std::initializer_list<std::string_view> extensions) -> std::optional<fs::path> {
        const auto below = platform::pathBelow(*temporary, path);
        if (!below || !isNamed(below->filename().string(), prefix, extensions))
            return std::nullopt;
        return below;
    };
    const auto recorderMovie = [&](const fs::path& path) {
        return inTemporary(path, recorderPrefix, {".mov", ".mp4"});
    };
    const auto framedMovie = [&](const fs::path& path) { return inTemporary(path, framedPrefix, {".mov"}); };
    const auto keptMovie = [&](const fs::path& path) -> std::optional<fs::path> {
        // A failed save keeps the movie where it was when it could not move it either.
        if (auto movie = recorderMovie(path); movie)
            return movie;
        if (auto movie = framedMovie(path); movie)
            return movie;
        const auto below = platform::pathBelow(unsavedFolder(), path);
        std::error_code error;
        if (!below || (below->extension() != ".mov" && below->extension() != ".mp4") ||
            fs::is_symlink(fs::symlink_status(unsavedFolder(), error)))
            return std::nullopt;
        return below;
    };
    const auto check = [](fs::path& path, const std::optional<fs::path>& own) {
        if (path.empty())
            return true;
        if (!own)
            return false;
        std::error_code error;
        const auto status = fs::symlink_status(*own, error);
        if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
            return false;
        path = *own;
        return true;
    };
    if (check(entry.raw, recorderMovie(entry.raw)) &&
        check(entry.log, inTemporary(entry.log, recorderPrefix, {".log"})) &&
        check(entry.framed, framedMovie(entry.framed)) && check(entry.kept, keptMovie(entry.kept)))
        return entry;
    return std::nullopt;
}

// Finishes what the journal says a crash or a kill cut short: clears the status-bar overrides
// that recordings applied, saves the finished movie of each recording (framed when that was
// done) or removes what is unfinished, and offers the movies kept after failed saves again.
// Another running copy's work in flight, and recordings whose recorder still runs, are left
// alone. A journal that is damaged or names anything else is set aside whole and nothing of it is
// acted on.
void recoverJournalled(const fs::path& folder, std::chrono::milliseconds wait,
                       RecordingRecovery::Outcome& found) {
    const fs::path temporary = temporaryFolder();
    found.setAside = RecordingJournal::setAsideUnless(
        [&](const Entry& entry) { return ownEntry(entry, temporary).has_value(); });
    if (found.setAside)
        return;
    for (const auto& journalled : RecordingJournal::entries()) {
        if (RecordingJournal::isLive(journalled))
            continue;
        auto own = ownEntry(journalled, temporary);
        if (!own)
            continue;
        auto& entry = *own;
        if (!entry.log.empty() && !waitUntilLogFree(entry.log, wait))
            continue;
        // Another copy that starts at the same time may have taken it, or finished it, meanwhile.
        if (!RecordingJournal::claim(journalled))
            continue;
        entry.owner = RecordingJournal::owner();
        if (entry.cleanedStatusBar) {
            const bool cleared = entry.physical ? PhysicalDeviceTools::clearStatusBar(entry.deviceID)
                                                : DeviceTools::clearStatusBar(entry.deviceID);
            entry.cleanedStatusBar = !cleared;
        }
        std::error_code ignored;
        if (!entry.saved) {
            const std::string base = recordingBase(entry.name, entry.started);
            fs::path movie;
            if (!entry.framed.empty() && ScreenRecorder::isFinishedMovie(entry.framed))
                movie = entry.framed;
            else if (!entry.raw.empty() && ScreenRecorder::isFinishedMovie(entry.raw))
                movie = entry.raw;
            else if (!entry.kept.empty() && fs::is_regular_file(entry.kept, ignored))
                movie = entry.kept;
            else if (!entry.raw.empty() && MovieSalvage::hasPictureData(entry.raw).found != Found::none)
                movie = entry.raw; // its recorder ended with the program, before it finished it
            const std::string extension = movie.extension() == ".mp4" ? ".mp4" : ".mov";
            // Pictures its recorder never finished into a movie are rebuilt; what cannot be is
            // kept, never removed: offered again when a later try may mend it, else kept for good
            // and told this once. So is a movie whose pictures nothing can tell, as it is.
            if (!movie.empty() && !ScreenRecorder::isFinishedMovie(movie)) {
                const auto held =
                    entry.rebuildFailed ? MovieSalvage::PictureData{} : MovieSalvage::hasPictureData(movie);
                const auto rebuilt =
                    entry.rebuildFailed || held.found == Found::unknown
                        ? RecordingRecovery::Salvaged::never
                        : RecordingRecovery::salvage({entry.deviceID, entry.name, entry.physical,
                                                      entry.started, std::nullopt, movie},
                                                     wait, std::chrono::milliseconds(10000));
                if (rebuilt != RecordingRecovery::Salvaged::rebuilt) {
                    const bool noted =
                        movie == entry.kept || RecordingJournal::keep(entry, movie, base, extension);
                    const auto unjudged =
                        held.found == Found::unknown ? std::optional(held.why) : std::nullopt;
                    if (!entry.rebuildFailed)
                        found.kept.emplace_back(
                            entry.kept,
                            keptDetail(unfinishedReason(movie, std::nullopt, unjudged), entry.kept,
                                       !noted                                          ? Kept::notNoted
                                       : rebuilt == RecordingRecovery::Salvaged::never ? Kept::forGood
                                                                                       : Kept::offeredAgain));
                    entry.rebuildFailed = rebuilt == RecordingRecovery::Salvaged::never;
                    movie.clear();
                }
            }
            if (!movie.empty()) {
                try {
                    fs::create_directories(folder);
                    found.saved.push_back(moveToNumbered(movie, folder, base, extension));
                    entry.kept.clear();
                    entry.rebuildFailed = false;
                } catch (const std::exception& error) {
                    const bool noted =
                        movie == entry.kept || RecordingJournal::keep(entry, movie, base, extension);
                    found.kept.emplace_back(entry.kept,
                                            keptDetail(moveFailure(folder, error), entry.kept,
                                                       noted ? Kept::offeredAgain : Kept::notNoted));
                }
            } else if (entry.kept.empty() || !fs::exists(entry.kept, ignored)) {
                entry.kept.clear(); // gone: the user has it elsewhere
            }
        }
        for (const auto& file : {entry.framed, entry.raw, entry.log})
            if (!file.empty() && file != entry.kept)
                fs::remove(file, ignored);
        RecordingJournal::settleMovies(entry);
    }
    removeUnsavedFolderWhenEmpty();
}

// Saves the finished movies that recorders left in this copy's temporary folder (named by the time
// they were written: nothing else tells whose they are) and removes the rest with their logs; then
// what rebuilds left. Only regular files named exactly as the recorder names them are taken; the
// files of another copy's work in flight are left alone.
void sweepTemporary(const fs::path& folder, std::chrono::milliseconds wait,
                    RecordingRecovery::Outcome& found) {
    const fs::path temporary = temporaryFolder();
    // The files the journal names are its recordings' (another copy's in flight, or those it
    // recovers): they are dealt with by their entries. Those of a journal set aside now are left as
    // its notice says.
    std::set<fs::path> journalled;
    for (const auto& entry : RecordingJournal::entries())
        for (const auto& file : {entry.raw, entry.log, entry.framed, entry.kept})
            journalled.insert(file.lexically_normal());
    if (found.setAside)
        journalled.insert(found.setAside->named.begin(), found.setAside->named.end());
    const auto ours = [&](const fs::path& path) {
        return isOwnFile(path) && !journalled.contains(path.lexically_normal());
    };
    std::error_code error;
    std::vector<fs::path> movies, logs;
    for (fs::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        const std::string name = path.filename().string();
        if (isNamed(name, recorderPrefix, {".mov", ".mp4"}) && ours(path))
            movies.push_back(path);
        else if (isNamed(name, recorderPrefix, {".log"}) && ours(path))
            logs.push_back(path);
    }
    for (const auto& path : movies) {
        const fs::path log = fs::path(path).replace_extension("log");
        if (!waitUntilLogFree(log, wait))
            continue; // another Tidewright records it
        std::error_code ignored;
        // Judged on the file opened once, without following a link: this user's, whatever the
        // name holds by then.
        const int fd = openOwnFile(path);
        if (fd < 0)
            continue;
        const bool finished = ScreenRecorder::isFinishedMovie("/proc/self/fd/" + std::to_string(fd));
        ::close(fd);
        // Pictures that nothing tells how to rebuild (no journal names their recording) are the
        // user's only copy: they stay where they are, as does a movie whose pictures nothing can
        // tell.
        if (!finished && MovieSalvage::hasPictureData(path).found != Found::none)
            continue;
        if (finished) {
            try {
                fs::create_directories(folder);
                const auto written = fs::last_write_time(path);
                const auto date = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                    std::chrono::file_clock::to_sys(written));
                const std::string base = "Screen Recording " + Screenshots::timestamp(date);
                const std::string extension = path.extension() == ".mp4" ? ".mp4" : ".mov";
                found.saved.push_back(moveToNumbered(path, folder, base, extension));
            } catch (const std::exception&) {
                continue; // kept for the next start
            }
        }
        fs::remove(path, ignored);
        if (isOwnFile(log))
            fs::remove(log, ignored);
    }
    // What a salvage cut short by the end of the program left.
    MovieSalvage::sweep(temporary);
    // Logs of recordings that never wrote a movie.
    for (const auto& path : logs)
        if (RecorderProcess::isLogFree(path) && !fs::exists(fs::path(path).replace_extension("mov"), error) &&
            !fs::exists(fs::path(path).replace_extension("mp4"), error) && isOwnFile(path))
            fs::remove(path, error);
}

} // namespace

namespace RecordingRecovery {

Outcome recover(const fs::path& folder, std::chrono::milliseconds wait) {
    Outcome found;
    // What a step did before a later one failed is still told: the journal already counts it as
    // told.
    try {
        recoverJournalled(folder, wait, found);
        sweepTemporary(folder, wait, found);
        // What a rebuild of a kept movie, cut short by the end of the program, left beside it.
        if (platform::isOwnFolder(unsavedFolder()))
            MovieSalvage::sweep(unsavedFolder());
        RecordingJournal::sweepOwners();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Tidewright: settling interrupted recordings stopped early: %s\n", error.what());
    }
    return found;
}

void tell(const Outcome& outcome) {
    // One notice for each kind of thing this start did, in full; a toast replaces the one before at
    // once, so a start that has more than one to tell says them all in one toast, and everything
    // the journal now counts as told has been on screen.
    struct Notice {
        std::string title;
        std::optional<std::string> detail;
        bool failed = false, wholeDetail = false;
    };
    std::vector<Notice> notices;
    if (outcome.setAside) {
        const std::string where = outcome.setAside->where.string();
        if (outcome.setAside->damaged) {
            std::fprintf(stderr,
                         "Tidewright: the recording journal is damaged and can’t be read; nothing in it was "
                         "acted on, and it is kept at %s\n",
                         where.c_str());
            notices.push_back(
                {"A recording journal was set aside",
                 "It is damaged and can’t be read, so nothing in it was acted on. It is kept at " + where +
                     ".",
                 true, true});
        } else {
            std::fprintf(stderr,
                         "Tidewright: the recording journal names files outside Tidewright’s own folders; "
                         "nothing it names was touched, and it is kept at %s\n",
                         where.c_str());
            notices.push_back({"A recording journal was set aside",
                               "It names files outside Tidewright’s own folders, so nothing it names was "
                               "touched. It is kept at " +
                                   where + ".",
                               true, true});
        }
    }
    // Each kept recording's detail says why, where it is kept and what becomes of it: one a line.
    if (outcome.kept.size() == 1) {
        notices.push_back({"The recording couldn’t be saved", outcome.kept.front().second, true, true});
    } else if (outcome.kept.size() > 1) {
        std::string details;
        for (const auto& [movie, detail] : outcome.kept)
            details += (details.empty() ? "" : "\n") + detail;
        notices.push_back(
            {std::to_string(outcome.kept.size()) + " recordings couldn’t be saved", details, true, true});
    }
    if (outcome.saved.size() == 1) {
        notices.push_back({"Saved an interrupted recording", outcome.saved.front().filename().string()});
    } else if (outcome.saved.size() > 1) {
        const fs::path in = outcome.saved.front().parent_path();
        const bool oneFolder = std::all_of(outcome.saved.begin(), outcome.saved.end(),
                                           [&](const fs::path& movie) { return movie.parent_path() == in; });
        std::string names;
        for (const auto& movie : outcome.saved)
            names += (names.empty() ? "" : ", ") + (oneFolder ? movie.filename() : movie).string();
        notices.push_back({"Saved " + std::to_string(outcome.saved.size()) + " interrupted recordings",
                           (oneFolder ? "In " + in.string() + ": " : std::string()) + names + ".", false,
                           true});
    }
    if (notices.empty())
        return;
    Notice told = notices.front();
    for (std::size_t i = 1; i < notices.size(); ++i) {
        const auto& more = notices[i];
        told.detail = told.detail.value_or("") + (told.detail ? "\n" : "") + more.title +
                      (more.detail ? ": " + *more.detail : "");
        told.failed = told.failed || more.failed;
        told.wholeDetail = true;
    }
    notice(told.title, told.detail, told.failed, told.wholeDetail);
}

Salvaged salvage(const ScreenRecorder::Session& recording, std::chrono::milliseconds startWait,
                 std::chrono::milliseconds stopWait) {
    // Nothing to rebuild, or nothing that can tell what there is: the reference recording would be
    // made for nothing.
    if (MovieSalvage::hasPictureData(recording.raw).found != Found::some)
        return Salvaged::never;
    std::optional<MovieSalvage::Workspace> workspace;
    try {
        // Beside the movie, so that the rebuilt one takes its place by a rename.
        workspace.emplace(recording.raw.parent_path(), recording.raw.extension().string());
        const fs::path& reference = workspace->reference();
        const fs::path& log = workspace->log();
        const auto display = recording.screen ? std::optional(recording.screen->name) : std::nullopt;
        const auto process = RecorderProcess::launch(
            commandtext::xcrun(),
            ScreenRecorder::recordingArguments(recording.deviceID, recording.physical, display, reference),
            log, {});
        const auto deadline = std::chrono::steady_clock::now() + startWait;
        while (process->isRunning() && !ScreenRecorder::saysRecordingStarted(log) &&
               std::chrono::steady_clock::now() < deadline)
            process->waitForExit(std::chrono::milliseconds(20));
        process->signal(SIGINT);
        if (!process->waitForExit(stopWait)) {
            process->signal(SIGKILL);
            process->waitForExit(std::chrono::hours(1));
        }
    } catch (const std::exception&) {
        return Salvaged::notNow;
    }
    // No reference came out: the device is not there, or the disk has no room for it.
    if (!ScreenRecorder::isFinishedMovie(workspace->reference()))
        return Salvaged::notNow;
    if (!MovieSalvage::rebuild(recording.raw, workspace->reference(), workspace->rebuilt())) {
        // With room for a rebuilt movie as large as the broken one, the pictures themselves failed.
        constexpr std::uintmax_t margin = 1 << 20;
        std::error_code spaceError, sizeError;
        const auto space = fs::space(recording.raw.parent_path(), spaceError);
        const auto size = fs::file_size(recording.raw, sizeError);
        return !spaceError && !sizeError && space.available > size + margin ? Salvaged::never
                                                                            : Salvaged::notNow;
    }
    std::error_code error;
    fs::rename(workspace->rebuilt(), recording.raw, error);
    return error ? Salvaged::notNow : Salvaged::rebuilt;
}

} // namespace RecordingRecovery
