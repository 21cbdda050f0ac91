#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "app/capture/DeviceScreen.h"
#include "app/capture/RecorderProcess.h"
#include "app/commands/PhysicalDevices.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"

// The one screen recorder: records the screen of a booted simulator (`simctl io … recordVideo`)
// or a connected device (`devicectl device capture screen-record`) into the temporary folder and,
// when stopped, saves the movie into the screenshot folder. Its state is observable so that every
// front end shows and drives the same recording. Main thread only.
class ScreenRecorder {
public:
    struct Session {
        std::string deviceID;
        std::string name;
        bool physical = false;
        std::chrono::system_clock::time_point started;
        std::optional<DeviceScreen> screen;
        std::filesystem::path raw;
        std::shared_ptr<RecorderProcess> process; // also holds the standard-input pipe open
        bool cleanedStatusBar = false;
        std::filesystem::path log;

        bool operator==(const Session&) const = default;
    };

    // The file operations of a save, replaceable by tests (which run as root and cannot make
    // them fail otherwise). Each throws std::filesystem::filesystem_error on failure.
    struct FileOperations {
        std::function<void(const std::filesystem::path&)> createDirectories;
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    };
    static FileOperations defaultFileOperations();

    static ScreenRecorder& shared();

    tasks::Observable<std::optional<Session>> session;
    tasks::Observable<bool> isSaving{false};
    tasks::Observable<bool> isStarting{false};
    // The save task started by the last stop; it stays after the save has finished.
    tasks::Task<std::optional<std::filesystem::path>> saving() const { return saving_; }
    const tasks::Subject& savingChanges() const { return savingChanged_; }
    // Why the last save saved nothing, as its notice said it; nothing while it saves, or after a
    // save that saved.
    const std::optional<std::string>& lastSaveFailure() const { return lastSaveFailure_; }

    // Stops the running recording, or starts one on the selected device.
    void toggle();
    // Starts recording; outcomes are told with toasts. `device` is none for a simulator.
    void start(const std::string& deviceID, const std::string& name,
               const std::optional<PhysicalDevice>& device);
    // Hands the running recording to the save; answers the save task, invalid when nothing records.
    tasks::Task<std::optional<std::filesystem::path>> stop();

    void beginSession(Session newSession);
    void endSession();
    void finishSaving();

    static std::vector<std::string> recordingArguments(const std::string& udid, bool physical,
                                                       const std::optional<std::string>& display,
                                                       const std::filesystem::path& output);
    static std::string elapsedText(double seconds);
    static std::optional<std::string> lastLogLine(const std::filesystem::path& log);
    // True when `movie` is a QuickTime or MPEG-4 file with its index ("moov") and a video track
    // with at least one picture: an empty file, a recording that was never finished or one stopped
    // before its first picture is no recording. Blocking.
    static bool isFinishedMovie(const std::filesystem::path& movie);
    // True when `line` is one of the recorder's reports of its progress ("Recording started",
    // "Wrote video to: …"), which tells nothing of why a recording failed.
    static bool isProgressLine(const std::string& line);
    // True when the recorder's log says the recording has begun ("Recording started").
    static bool saysRecordingStarted(const std::filesystem::path& log);
    // Finds the movies of recordings whose program ended while they ran (their recorder finished
    // them as it was told to): saves each finished one into the screenshot folder, with a notice,
    // and removes the rest with their logs. Run once at start-up, before any recording.
    tasks::Task<> recoverInterrupted();
    // The movie's first picture as a player shows it (turned by the track's display matrix, alpha
    // kept); nothing when it cannot be read. Blocking.
    static std::optional<QImage> posterImage(const std::filesystem::path& movie);

    // How long a save waits for the recorder after its interrupt, then after SIGTERM, before it
    // kills it; a recorder that ignores the interrupt never holds the save (or quitting) for long.
    std::chrono::milliseconds interruptGrace{10000};
    std::chrono::milliseconds terminateGrace{3000};
    // How long a start waits for the recorder to say that the recording has begun; a recorder that
    // never says so is taken as recording after that.
    std::chrono::milliseconds startGrace{60000};
    FileOperations fileOperations = defaultFileOperations();

private:
    tasks::Task<> launchRecording(std::string deviceID, std::string name, bool physical,
                                  std::optional<std::string> productType, bool cleanStatusBar,
                                  bool canCleanStatusBar);
    tasks::Task<std::optional<std::filesystem::path>> save(Session recording, bool frame,
                                                           std::filesystem::path folder);
    // The steps of a save, in their order; each reads and adds to what the save knows so far.
    struct Saving;
    tasks::Task<> endRecorder(std::shared_ptr<Saving> saving);
    tasks::Task<> restoreStatusBar(std::shared_ptr<Saving> saving);
    static void readRecorderLog(Saving& saving);
    tasks::Task<> examineMovie(std::shared_ptr<Saving> saving);
    tasks::Task<> keepUnfinished(std::shared_ptr<Saving> saving);
    void tellNothingRecorded(const Saving& saving);
    tasks::Task<> saveFinished(std::shared_ptr<Saving> saving);
    tasks::Task<> keepUnmoved(std::shared_ptr<Saving> saving, std::filesystem::path movie, std::string why);
    void removeWhatIsLeft(Saving& saving);
    // Tells why the save saved nothing, and remembers it as lastSaveFailure().
    void tellFailure(const std::string& title, const std::optional<std::string>& detail,
                     bool wholeDetail = false);
    void processEnded(const std::weak_ptr<RecorderProcess>& process);
    static bool clearStatusBar(bool physical, const std::string& deviceID);
    static void showThumbnail(const std::filesystem::path& movie);

    tasks::Task<std::optional<std::filesystem::path>> saving_;
    tasks::Subject savingChanged_;
    std::optional<std::string> lastSaveFailure_;
};
