#include "app/capture/ScreenRecorder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <tuple>

#include <unistd.h>

#include <QImage>

#include "app/capture/FramedVideo.h"
#include "app/capture/MovieReader.h"
#include "app/capture/MovieSalvage.h"
#include "app/capture/RecordingFiles.h"
#include "app/capture/RecordingJournal.h"
#include "app/capture/RecordingRecovery.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/Screenshots.h"
#include "app/commands/CommandText.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/Toast.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/tasks/MainThread.h"

namespace fs = std::filesystem;
using namespace RecordingFiles;

namespace {

const std::string symbol = "record.circle";
const std::string screenRecordingCapability = "com.apple.coredevice.feature.screenrecording";
const std::string noScreenRecording =
    "Its iOS version doesn’t offer screen recording to Xcode’s device tools.";

void notice(const std::string& title, const std::optional<std::string>& detail, bool failed,
            bool wholeDetail = false) {
    showToast(title, detail, symbol, failed, wholeDetail);
}

RecordingJournal::Entry journalEntry(const ScreenRecorder::Session& recording) {
    RecordingJournal::Entry entry{recording.raw.string(), recording.deviceID, recording.name,
                                  recording.physical,     recording.started,  recording.cleanedStatusBar,
                                  recording.raw,          recording.log};
    entry.owner = RecordingJournal::owner();
    entry.temporary = recording.raw.parent_path();
    return entry;
}

// Runs one of the recorder's helpers in the background; a helper that throws counts as failed.
template <typename F, typename R = std::invoke_result_t<F&>> auto failSafe(F work, R fallback) {
    return tasks::background([work = std::move(work), fallback = std::move(fallback)]() -> R {
        try {
            return work();
        } catch (const std::exception&) {
            return fallback;
        }
    });
}

} // namespace

ScreenRecorder::FileOperations ScreenRecorder::defaultFileOperations() {
    return {[](const fs::path& folder) { fs::create_directories(folder); }, moveFile};
}

ScreenRecorder& ScreenRecorder::shared() {
    static auto* recorder = new ScreenRecorder;
    return *recorder;
}

void ScreenRecorder::toggle() {
    if (session()) {
        stop();
        return;
    }
    auto& selection = DeviceHubSelection::shared();
    const auto name = selection.selectedDeviceName();
    const auto udid = selection.selectedUDID();
    if (!name || !udid) {
        notice("No device in " + DeviceHubTracker::hostDisplayName(), std::nullopt, true);
        return;
    }
    start(*udid, *name, selection.selectedSimulator() ? std::nullopt : selection.selectedPhysicalDevice());
}

void ScreenRecorder::start(const std::string& deviceID, const std::string& name,
                           const std::optional<PhysicalDevice>& device) {
    if (session() || isStarting() || isSaving())
        return;
    if (device && !device->capabilities.empty() &&
        device->capabilities.count(screenRecordingCapability) == 0) {
        notice(device->name + " can’t record its screen", noScreenRecording, true);
        return;
    }
    isStarting.set(true);
    const bool wish = ScreenshotSettings::cleanStatusBar();
    const bool canClean =
        !device || device->capabilities.count("com.apple.coredevice.feature.simulateStatusBar") != 0;
    launchRecording(deviceID, name, device.has_value(), device ? device->productType : std::nullopt, wish,
                    canClean);
}

tasks::Task<> ScreenRecorder::launchRecording(std::string deviceID, std::string name, bool physical,
                                              std::optional<std::string> productType, bool cleanStatusBar,
                                              bool canCleanStatusBar) {
    bool overridden = false;
    if (physical)
        overridden = PhysicalDeviceTools::appliedPreset(deviceID).has_value();
    else
        overridden =
            co_await failSafe([deviceID] { return DeviceTools::hasStatusBarOverrides(deviceID); }, false);
    const fs::path temporary = temporaryFolder();
    const fs::path raw = temporary / (".recording-" + newUUID() + (physical ? ".mp4" : ".mov"));
    const fs::path log = fs::path(raw).replace_extension("log");
    // Journalled before the status bar is touched, so that a crash from here on leaves the next
    // start what it needs to clear the override and to save or remove the movie.
    RecordingJournal::Entry entry{raw.string(),
                                  deviceID,
                                  name,
                                  physical,
                                  std::chrono::system_clock::now(),
                                  cleanStatusBar && canCleanStatusBar && !overridden,
                                  raw,
                                  log};
    entry.owner = RecordingJournal::owner();
    entry.temporary = temporary;
    co_await failSafe([entry] { return RecordingJournal::put(entry); }, false);
    bool cleaned = false;
    if (entry.cleanedStatusBar) {
        cleaned = co_await failSafe(
            [deviceID, physical] { return DeviceHubShortcuts::applyCleanStatusBar(deviceID, physical); },
            false);
        if (!cleaned) {
            entry.cleanedStatusBar = false;
            co_await failSafe([entry] { return RecordingJournal::put(entry); }, false);
        }
    }

    const auto screen = co_await failSafe(
        [deviceID, physical, productType]() -> std::optional<DeviceScreen> {
            if (physical) {
                if (!productType)
                    return std::nullopt;
                const auto bundle = DeviceScreen::deviceTypeBundle(std::nullopt, productType);
                if (!bundle)
                    return std::nullopt;
                const auto screens = DeviceScreen::screens(*bundle);
                return screens.empty() ? std::nullopt : std::optional(screens.front());
            }
            return Screenshots::probeScreen(deviceID);
        },
        std::optional<DeviceScreen>());

    std::error_code ignored;
    fs::create_directories(temporary, ignored);
    std::ofstream(log, std::ios::trunc).close();

    std::shared_ptr<RecorderProcess> process;
    std::string launchError;
    try {
        process = RecorderProcess::launch(
            commandtext::xcrun(),
            recordingArguments(deviceID, physical, screen ? std::optional(screen->name) : std::nullopt, raw),
            log, [](const std::shared_ptr<RecorderProcess>& ended) {
                tasks::postToMain(
                    [ended = std::weak_ptr(ended)] { ScreenRecorder::shared().processEnded(ended); });
            });
    } catch (const std::exception& error) {
        launchError = error.what();
    }
    if (!process) {
        co_await failSafe(
            [entry] {
                if (!entry.cleanedStatusBar || clearStatusBar(entry.physical, entry.deviceID))
                    RecordingJournal::remove(entry.id);
                return true;
            },
            false);
        notice("Couldn’t start recording", launchError, true);
        isStarting.set(false);
        co_return;
    }
    // The recording begins when the recorder says so: its start can take seconds, and a stop
    // before it would leave a movie without a picture.
    co_await failSafe(
        [log, process, wait = startGrace] {
            const auto deadline = std::chrono::steady_clock::now() + wait;
            while (process->isRunning() && std::chrono::steady_clock::now() < deadline) {
                if (saysRecordingStarted(log))
                    return true;
                process->waitForExit(std::chrono::milliseconds(20));
            }
            return false;
        },
        false);
    beginSession(
        {deviceID, name, physical, std::chrono::system_clock::now(), screen, raw, process, cleaned, log});
    // The recording's own start names the movie that a crash leaves.
    RecordingJournal::put(journalEntry(*session()));
    notice("Recording " + name, "Stop with ⌃⌥V, the panel, or the menu bar", false);
    if (!process->isRunning())
        stop();
    isStarting.set(false);
}

void ScreenRecorder::processEnded(const std::weak_ptr<RecorderProcess>& process) {
    // The end of an earlier recorder (the one a save interrupts) never stops a later recording.
    if (session() && session()->process == process.lock())
        stop();
}

tasks::Task<std::optional<fs::path>> ScreenRecorder::stop() {
    if (!session())
        return {};
    const Session recording = *session();
    endSession();
    const bool frame = ScreenshotSettings::frame();
    const fs::path folder = ScreenshotSettings::folder();
    saving_ = save(recording, frame, folder);
    savingChanged_.notify();
    return saving_;
}

void ScreenRecorder::beginSession(Session newSession) {
    session.set(std::move(newSession));
}

void ScreenRecorder::endSession() {
    session.set(std::nullopt);
    isSaving.set(true);
}

void ScreenRecorder::finishSaving() {
    isSaving.set(false);
}

// What a save knows of its recording, gathered step by step.
struct ScreenRecorder::Saving {
    Session recording;
    bool frame = false;
    fs::path folder;
    // What the journal says of the recording, kept up to date as the save goes on.
    RecordingJournal::Entry entry;
    // The saved file's name without number and extension.
    std::string base;
    // The recorder had ended before the save asked it to stop: it failed, or something outside
    // killed it.
    bool endedOnItsOwn = false;
    // What the recorder said of why it failed; none when its log says nothing of that.
    std::optional<std::string> said;
    // The recorder stopped in the middle of the recording: its log says nothing of why.
    bool recorderStopped = false;
    // The movie is finished (as its recorder wrote it, or rebuilt); or it holds pictures its
    // recorder wrote but did not finish into a movie, which could not be rebuilt now, or nothing
    // can tell what it holds.
    bool finished = false, unfinishedPictures = false;
    RecordingRecovery::Salvaged rebuilt = RecordingRecovery::Salvaged::notNow;
    // Why nothing can tell what the unfinished movie holds; none when the check could.
    std::optional<std::string> unjudged;
    // The movie a failed save leaves for the user: never delete the only copy.
    fs::path kept;
    std::optional<fs::path> result;
};

tasks::Task<std::optional<fs::path>> ScreenRecorder::save(Session recording, bool frame, fs::path folder) {
    lastSaveFailure_.reset();
    auto saving = std::make_shared<Saving>();
    saving->entry = journalEntry(recording);
    saving->base = recordingBase(recording.name, recording.started);
    saving->recording = std::move(recording);
    saving->frame = frame;
    saving->folder = std::move(folder);
    co_await endRecorder(saving);
    co_await restoreStatusBar(saving);
    readRecorderLog(*saving);
    co_await examineMovie(saving);
    if (!saving->finished && saving->unfinishedPictures)
        co_await keepUnfinished(saving);
    else if (!saving->finished)
        tellNothingRecorded(*saving);
    else
        co_await saveFinished(saving);
    removeWhatIsLeft(*saving);
    finishSaving();
    co_return saving->result;
}

tasks::Task<> ScreenRecorder::endRecorder(std::shared_ptr<Saving> saving) {
    const auto& process = saving->recording.process;
    saving->endedOnItsOwn = !process->isRunning();
    if (!saving->endedOnItsOwn)
        process->signal(SIGINT);
    co_await tasks::background([process, interruptWait = interruptGrace, terminateWait = terminateGrace] {
        if (process->waitForExit(interruptWait))
            return true;
        process->signal(SIGTERM);
        if (process->waitForExit(terminateWait))
            return true;
        process->signal(SIGKILL);
        return process->waitForExit(std::chrono::hours(1));
    });
}

tasks::Task<> ScreenRecorder::restoreStatusBar(std::shared_ptr<Saving> saving) {
    const auto& recording = saving->recording;
    if (!recording.cleanedStatusBar)
        co_return;
    const bool cleared = co_await failSafe(
        [physical = recording.physical, id = recording.deviceID] { return clearStatusBar(physical, id); },
        false);
    // An override that could not be cleared now is cleared at the next start.
    saving->entry.cleanedStatusBar = !cleared;
}

void ScreenRecorder::readRecorderLog(Saving& saving) {
    const auto logLine = lastLogLine(saving.recording.log);
    // Its lines of progress ("Wrote video to: …", a file gone by the time anyone reads it) say
    // nothing of why it failed.
    saving.said = logLine && !isProgressLine(*logLine) ? logLine : std::nullopt;
    saving.recorderStopped = saving.endedOnItsOwn && saysRecordingStarted(saving.recording.log);
}

tasks::Task<> ScreenRecorder::examineMovie(std::shared_ptr<Saving> saving) {
    const fs::path raw = saving->recording.raw;
    std::error_code ignored;
    saving->finished =
        fs::exists(raw, ignored) && co_await failSafe([raw] { return isFinishedMovie(raw); }, false);
    if (saving->finished)
        co_return;
    // Pictures its recorder wrote but did not finish into a movie (it was killed, or could not
    // write the index on a full disk) are rebuilt, or kept; so is a movie whose pictures nothing
    // can tell, as it is. Only one known to hold no picture is no recording.
    using Found = MovieSalvage::PictureData::Found;
    const auto held = co_await failSafe([raw] { return MovieSalvage::hasPictureData(raw); },
                                        MovieSalvage::PictureData{Found::unknown, "it couldn’t be checked"});
    saving->unfinishedPictures = held.found != Found::none;
    if (held.found == Found::unknown) {
        saving->unjudged = held.why;
        saving->rebuilt = RecordingRecovery::Salvaged::never;
    }
    if (held.found != Found::some)
        co_return;
    saving->rebuilt = co_await failSafe(
        [recording = saving->recording, startWait = startGrace, stopWait = interruptGrace] {
            return RecordingRecovery::salvage(recording, startWait, stopWait);
        },
        RecordingRecovery::Salvaged::notNow);
    saving->finished = saving->rebuilt == RecordingRecovery::Salvaged::rebuilt;
}

tasks::Task<> ScreenRecorder::keepUnfinished(std::shared_ptr<Saving> saving) {
    // Kept where nothing clears it and offered again at the next start, which rebuilds it once it
    // can; pictures that a good reference did not decode are kept for good. Where the journal
    // cannot say so, it stays where the journal already names it.
    const fs::path raw = saving->recording.raw;
    auto& entry = saving->entry;
    entry.rebuildFailed = saving->rebuilt == RecordingRecovery::Salvaged::never;
    auto unchanged = entry;
    unchanged.kept = raw;
    const std::string extension = raw.extension() == ".mp4" ? ".mp4" : ".mov";
    const auto [keptEntry, noted] = co_await failSafe(
        [entry, raw, base = saving->base, extension] {
            auto keeping = entry;
            const bool journalled = RecordingJournal::keep(keeping, raw, base, extension);
            return std::pair(keeping, journalled);
        },
        std::pair(unchanged, false));
    entry = keptEntry;
    saving->kept = entry.kept;
    tellFailure("The recording couldn’t be saved",
                keptDetail(unfinishedReason(raw, saving->said, saving->unjudged), saving->kept,
                           !noted                ? Kept::notNoted
                           : entry.rebuildFailed ? Kept::forGood
                                                 : Kept::offeredAgain),
                true);
}

void ScreenRecorder::tellNothingRecorded(const Saving& saving) {
    const auto& recording = saving.recording;
    const auto& said = saving.said;
    std::error_code ignored;
    if (saving.recorderStopped) {
        // The recorder's own last words when it said why, else that it stopped.
        tellFailure("The recording couldn’t be saved",
                    said.value_or("The recorder stopped before it finished the movie."));
    } else if (!fs::exists(recording.raw, ignored)) {
        if (said && said->find(screenRecordingCapability) != std::string::npos)
            tellFailure(recording.name + " can’t record its screen", noScreenRecording);
        else if (said)
            tellFailure("The recording couldn’t be saved", *said);
        else if (recording.physical)
            tellFailure("The recording couldn’t be saved",
                        "Is " + recording.name + " unlocked and connected?");
        else
            tellFailure("The recording couldn’t be saved", std::nullopt);
    } else {
        // An empty movie, or one its recorder never finished, would be saved as a file no player
        // opens.
        tellFailure("The recording couldn’t be saved",
                    said.value_or("The recorder didn’t finish the movie of " + recording.name + "."));
    }
}

tasks::Task<> ScreenRecorder::saveFinished(std::shared_ptr<Saving> saving) {
    const auto& recording = saving->recording;
    auto& entry = saving->entry;
    const bool framable = recording.screen && recording.screen->chrome;
    const bool addFrame = saving->frame && framable;
    if (saving->recorderStopped)
        notice("The recorder stopped", "Saving what it recorded of " + recording.name, true);
    else
        notice("Saving recording…", addFrame ? std::string("Adding the device frame") : recording.name,
               false);
    const fs::path framed = temporaryFolder() / ("framed-" + newUUID() + ".mov");
    fs::path source = recording.raw;
    bool framingFailed = false;
    if (addFrame) {
        // Journalled first: a crash while it is written leaves the next start a movie to remove,
        // or to save when it was finished.
        entry.framed = framed;
        RecordingJournal::put(entry);
        framingFailed =
            !co_await tasks::background([raw = recording.raw, screen = *recording.screen, framed] {
                try {
                    FramedVideo::compose(raw, screen, framed);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            });
        if (!framingFailed)
            source = framed;
    }
    std::optional<std::string> moveError;
    try {
        fileOperations.createDirectories(saving->folder);
        const std::string extension = source.extension() == ".mp4" ? ".mp4" : ".mov";
        const fs::path destination =
            moveToNumbered(source, saving->folder, saving->base, extension, fileOperations.move);
        entry.saved = true;
        RecordingJournal::put(entry);
        if (saving->frame && !framable)
            notice("Saved without a device frame", "Xcode has no frame for " + recording.name + ".", false);
        else if (saving->frame && framingFailed)
            notice("Saved without a device frame",
                   "Adding the frame didn’t work; the recording is saved as it was.", false);
        showThumbnail(destination);
        saving->result = destination;
    } catch (const std::exception& error) {
        moveError = moveFailure(saving->folder, error);
    }
    if (moveError)
        co_await keepUnmoved(saving, source, *moveError);
    std::error_code ignored;
    if (saving->kept != framed)
        fs::remove(framed, ignored);
}

tasks::Task<> ScreenRecorder::keepUnmoved(std::shared_ptr<Saving> saving, fs::path movie, std::string why) {
    // The movie (framed or not) is kept where nothing clears it, under the name it would have had,
    // and offered again at the next start; the user is told where in full.
    auto& entry = saving->entry;
    bool noted = true;
    std::error_code ignored;
    if (fs::exists(movie, ignored)) {
        auto unchanged = entry;
        unchanged.kept = movie;
        const std::string extension = movie.extension() == ".mp4" ? ".mp4" : ".mov";
        std::tie(entry, noted) = co_await failSafe(
            [entry, movie, base = saving->base, extension] {
                auto keeping = entry;
                const bool journalled = RecordingJournal::keep(keeping, movie, base, extension);
                return std::pair(keeping, journalled);
            },
            std::pair(unchanged, false));
    } else {
        entry.kept.clear();
        noted = RecordingJournal::put(entry);
    }
    saving->kept = entry.kept;
    tellFailure("The recording couldn’t be saved",
                keptDetail(why, saving->kept, noted ? Kept::offeredAgain : Kept::notNoted), true);
}

void ScreenRecorder::removeWhatIsLeft(Saving& saving) {
    std::error_code ignored;
    if (saving.kept != saving.recording.raw)
        fs::remove(saving.recording.raw, ignored);
    fs::remove(saving.recording.log, ignored);
    RecordingJournal::settleMovies(saving.entry);
}

void ScreenRecorder::tellFailure(const std::string& title, const std::optional<std::string>& detail,
                                 bool wholeDetail) {
    lastSaveFailure_ = detail;
    notice(title, detail, true, wholeDetail);
}

bool ScreenRecorder::isProgressLine(const std::string& line) {
    return line == "Recording started" || line == "Recording completed. Writing to disk." ||
           line.starts_with("Wrote video to: ") || line.starts_with("Wrote the screen recording to ");
}

tasks::Task<> ScreenRecorder::recoverInterrupted() {
    const fs::path folder = ScreenshotSettings::folder();
    const auto outcome = co_await tasks::background([folder, wait = startGrace] {
        try {
            return RecordingRecovery::recover(folder, wait);
        } catch (const std::exception&) {
            return RecordingRecovery::Outcome();
        }
    });
    RecordingRecovery::tell(outcome);
}

bool ScreenRecorder::saysRecordingStarted(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.find("Recording started") != std::string::npos;
}

bool ScreenRecorder::clearStatusBar(bool physical, const std::string& deviceID) {
    return physical ? PhysicalDeviceTools::clearStatusBar(deviceID) : DeviceTools::clearStatusBar(deviceID);
}

void ScreenRecorder::showThumbnail(const fs::path& movie) {
    tasks::runOnPool([movie] {
        auto image = posterImage(movie);
        tasks::postToMain(
            [movie, image = std::move(image)] { ScreenshotThumbnail::shared().show(movie, image); });
    });
}

std::optional<QImage> ScreenRecorder::posterImage(const fs::path& movie) {
    return MovieReader::firstFrame(movie);
}

std::vector<std::string> ScreenRecorder::recordingArguments(const std::string& udid, bool physical,
                                                            const std::optional<std::string>& display,
                                                            const fs::path& output) {
    if (physical)
        return {"devicectl",     "device",        "capture", "screen-record", "--device", udid,
                "--destination", output.string(), "--codec", "h264",          "-q"};
    return {"simctl",      "io",           udid,
            "recordVideo", "--codec=h264", "--display=" + display.value_or("primary"),
            "--force",     output.string()};
}

std::string ScreenRecorder::elapsedText(double seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[64];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::optional<std::string> ScreenRecorder::lastLogLine(const fs::path& log) {
    const QString text =
        QString::fromStdString(platform::readFile(log, platform::maxStateFileSize).value_or(""));
    std::optional<std::string> last;
    QString piece;
    auto finish = [&] {
        qsizetype begin = 0, end = piece.size();
        while (begin < end && (piece[begin] == ' ' || piece[begin] == '\t'))
            ++begin;
        while (end > begin && (piece[end - 1] == ' ' || piece[end - 1] == '\t'))
            --end;
        if (end > begin)
            last = piece.mid(begin, end - begin).toStdString();
        piece.clear();
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x85 || u == 0x2028 || u == 0x2029)
            finish();
        else
            piece += c;
    }
    finish();
    return last;
}

bool ScreenRecorder::isFinishedMovie(const fs::path& movie) {
    // Only a regular file is opened: a FIFO in its place would hold the open for good.
    std::error_code kind;
    if (!fs::is_regular_file(movie, kind))
        return false;
    std::ifstream in(movie, std::ios::binary);
    if (!in)
        return false;
    std::error_code error;
    const auto size = fs::file_size(movie, error);
    if (error)
        return false;
    // Every step moves forward and stays inside the file, whatever lengths the boxes claim.
    std::uint64_t offset = 0;
    while (const auto box = MovieSalvage::readBoxHeader(in, offset, size)) {
        const std::uint64_t length = box->length == 0 ? size - offset : box->length;
        if (length < box->headerSize || length > size - offset)
            return false;
        if (box->type == "moov") {
            if (length <= box->headerSize)
                return false;
            // An index alone is not a recording: a recorder stopped before its first picture
            // writes one with no video in it.
            in.close();
            return MovieReader::firstFrame(movie).has_value();
        }
        offset += length;
    }
    return false;
}
