#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include "app/capture/MovieSalvage.h"
#include "app/capture/RecordingFiles.h"
#include "app/capture/RecordingJournal.h"
#include "app/capture/ScreenRecorder.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "platform/system/Defaults.h"
#include "platform/system/Home.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "tests/capture/DamagedMovies.h"
#include "tests/support/ManualClock.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;
using namespace std::chrono_literals;

class ThumbnailRecorder : public ThumbnailSurface {
public:
    std::vector<ThumbnailView> shown;
    void present(const ThumbnailView& view) override { shown.push_back(view); }
    void slideOut() override {}
    bool isVisible() const override { return !shown.empty(); }
};

std::string probe(const fs::path& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                              "-of", "default=nw=1", QString::fromStdString(file.string())});
    ffprobe.waitForFinished(60000);
    return ffprobe.exitCode() == 0 ? ffprobe.readAllStandardOutput().toStdString() : "unreadable";
}

// The files a recording leaves in `folder` (the temporary folder also holds the runtime's own).
std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (const auto name = entry.path().filename().string();
                name.rfind(".recording-", 0) == 0 || name.rfind("framed-", 0) == 0 ||
                name.rfind("salvage-", 0) == 0 || name.rfind(".poster-", 0) == 0 ||
                name.rfind("Screen Recording", 0) == 0)
                names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// A short finished H.264 movie, as a recorder leaves it.
void writeFinishedMovie(const fs::path& file) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1E28C8:s=64x64:r=30:d=0.3", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-f", "mov", QString::fromStdString(file.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// How many reference recordings the salvage of a movie has asked the tool for so far.
int referenceRecordings() {
    int count = 0;
    for (const auto& arguments : standin::callArguments())
        count += arguments.size() > 3 && arguments[3] == "recordVideo" &&
                 fs::path(arguments.back()).filename().string().starts_with("salvage-");
    return count;
}

// Journals a movie in `temporary`, written by `write`, whose recorder belonged to a copy that
// crashed: the next start settles it.
bool journalRecordingOfACrashedCopy(const fs::path& temporary,
                                    const std::function<void(const fs::path&)>& write) {
    RecordingJournal::Entry entry;
    entry.id = platform::makeUUID();
    entry.name = "Phone";
    entry.started = std::chrono::system_clock::now();
    entry.raw = temporary / (".recording-" + entry.id + ".mov");
    entry.log = fs::path(entry.raw).replace_extension("log");
    entry.owner = platform::makeUUID();
    entry.temporary = temporary;
    write(entry.raw);
    std::ofstream(entry.log) << "Recording started\n";
    return RecordingJournal::put(entry);
}

// Journals a finished movie in `temporary` whose recorder belonged to a copy that crashed: the
// next start saves it.
bool journalFinishedRecordingOfACrashedCopy(const fs::path& temporary) {
    return journalRecordingOfACrashedCopy(temporary, writeFinishedMovie);
}

class Recorder : public ::testing::Test {
protected:
    testsupport::TemporaryHome home;
    tasks::ManualClock clock;
    tasks::ScopedClock scoped{clock};
    ThumbnailRecorder thumbnails;
    testsupport::ToastRecorder toasts;
    ScreenRecorder& recorder = ScreenRecorder::shared();
    fs::path folder;
    std::string udid;

    void SetUp() override {
        testsupport::ensureApplication();
        ScreenshotThumbnail::setSurface(&thumbnails);
        Toasts::setSurface(&toasts);
        folder = home.path() / "Shots" / "Movies";
        platform::Defaults::shared().set("screenshot.folder", folder.string());
        platform::Defaults::shared().set("screenshot.frame", false);
        udid = standin::bootedSimulator("Phone: A/B", "iPhone 16");
        fs::create_directories(home.path() / "tmp");
    }
    void TearDown() override {
        // Nothing may outlive the test: a recording still running is stopped and saved.
        if (recorder.session())
            recorder.stop();
        testsupport::spinUntil([&] { return !recorder.isSaving() && !recorder.isStarting(); });
        recorder.interruptGrace = 10s;
        recorder.fileOperations = ScreenRecorder::defaultFileOperations();
        testsupport::drainMainQueue();
        clock.advance(60s);
        ScreenshotThumbnail::setSurface(nullptr);
        Toasts::setSurface(nullptr);
    }
    void setMode(const std::string& mode) {
        std::ofstream(xcrun::coreSimulatorDirectory() / "xcrun-recorder") << mode;
    }
    // Starts a recording and waits until the recorder has written some of the movie.
    void record() {
        recorder.start(udid, "Phone: A/B", std::nullopt);
        EXPECT_TRUE(recorder.isStarting());
        // It begins once the recorder has its first picture, which takes a while on a busy machine.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isStarting(); }, 180s));
    }
    std::optional<fs::path> stopAndSave() {
        auto task = recorder.stop();
        EXPECT_TRUE(task.isValid());
        EXPECT_TRUE(recorder.isSaving());
        EXPECT_FALSE(recorder.session());
        EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }, 120s));
        EXPECT_FALSE(recorder.isSaving());
        return task.result();
    }
    // The thumbnail shown for `movie` (one of an earlier save may come late on a busy machine).
    const ThumbnailView* shownFor(const fs::path& movie) const {
        for (const auto& view : thumbnails.shown)
            if (view.file == movie)
                return &view;
        return nullptr;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& toast : toasts.shown)
            result.push_back(toast.title + (toast.detail ? " | " + *toast.detail : ""));
        return result;
    }
};

TEST_F(Recorder, RecordsASimulatorAndSavesTheMovieIntoTheFolder) {
    record();
    ASSERT_TRUE(recorder.session()) << ::testing::PrintToString(titles());
    const auto session = *recorder.session();
    EXPECT_EQ(session.name, "Phone: A/B");
    EXPECT_TRUE(session.cleanedStatusBar);
    ASSERT_TRUE(session.screen);
    EXPECT_EQ(session.raw.parent_path(), home.path() / "tmp");
    EXPECT_EQ(session.raw.extension(), ".mov");
    EXPECT_EQ(session.log, fs::path(session.raw).replace_extension("log"));
    // The recording began when the recorder said so, not when it was launched.
    EXPECT_TRUE(ScreenRecorder::saysRecordingStarted(session.log));
    // Another start while recording is ignored.
    recorder.start(udid, "Phone: A/B", std::nullopt);
    EXPECT_FALSE(recorder.isStarting());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return fs::exists(session.raw) && fs::file_size(session.raw) > 3; }));

    const auto saved = stopAndSave();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->parent_path(), folder);
    EXPECT_EQ(saved->filename().string().rfind("Screen Recording Phone- A-B ", 0), 0u) << *saved;
    EXPECT_EQ(saved->extension(), ".mov");
    EXPECT_EQ(probe(*saved), "codec_name=h264\n");
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Recording Phone: A/B | Stop with ⌃⌥V, the panel, or the menu bar",
                                        "Saving recording… | Phone: A/B"}));
    // The clean status bar applied for the recording is cleared again.
    bool cleared = false;
    for (const auto& arguments : standin::callArguments())
        cleared =
            cleared || (arguments.size() > 3 && arguments[1] == "status_bar" && arguments[3] == "clear");
    EXPECT_TRUE(cleared);
    ASSERT_TRUE(testsupport::spinUntil([&] { return shownFor(*saved); }));
    EXPECT_FALSE(shownFor(*saved)->picture.isNull());
    EXPECT_TRUE(files(home.path() / "tmp").empty()) << ::testing::PrintToString(files(home.path() / "tmp"));
    // The recorder's own end after the save stops nothing.
    testsupport::drainMainQueue();
    EXPECT_FALSE(recorder.isSaving());
    EXPECT_FALSE(recorder.stop().isValid());
}

TEST_F(Recorder, AStopRightAfterTheStartSavesAMovieWithAPicture) {
    record();
    ASSERT_TRUE(recorder.session()) << ::testing::PrintToString(titles());
    const auto saved = stopAndSave();
    ASSERT_TRUE(saved) << ::testing::PrintToString(titles());
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(*saved));
}

// What ffprobe says of a saved movie's container and first video track.
std::string describe(const fs::path& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "format_tags=major_brand:stream=codec_name,pix_fmt,width,height", "-of",
                              "default=nw=1:nk=1", QString::fromStdString(file.string())});
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput().replace('\n', ' ').toStdString();
}

TEST_F(Recorder, FramedSaveIsAProResMovieWithAlphaAndLeavesNoTemporaryFiles) {
    platform::Defaults::shared().set("screenshot.frame", true);
    record();
    ASSERT_TRUE(recorder.session());
    ASSERT_TRUE(recorder.session()->screen && recorder.session()->screen->chrome);
    const auto raw = recorder.session()->raw;
    ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 3; }));
    const auto saved = stopAndSave();
    ASSERT_TRUE(saved) << ::testing::PrintToString(titles());
    EXPECT_EQ(saved->extension(), ".mov");
    // The stand-in's iPhone 16 chrome at scale 3 around the movie's 1178 × 2556 pixels (H.264
    // wants even sides): 3 × (4 + 18 + 4 + 18) + 1178 by 3 × (18 + 18) + 2556.
    EXPECT_EQ(describe(*saved), "prores 1310 2664 yuva444p12le qt   ");
    EXPECT_EQ(titles().back(), "Saving recording… | Adding the device frame");
    ASSERT_TRUE(testsupport::spinUntil([&] { return shownFor(*saved); }));
    const QImage poster = shownFor(*saved)->picture;
    ASSERT_EQ(poster.size(), QSize(1310, 2664));
    EXPECT_EQ(poster.pixelColor(1, 1).alpha(), 0); // the first frame is transparent around the device
    EXPECT_EQ(poster.pixelColor(poster.width() / 2, poster.height() / 2).alpha(), 255);
    EXPECT_TRUE(files(home.path() / "tmp").empty()) << ::testing::PrintToString(files(home.path() / "tmp"));
}

TEST_F(Recorder, ConnectedDeviceRecordingsKeepMPEG4UnlessFramed) {
    struct Case {
        bool frame;
        std::string extension;
        std::string described;
    };
    const std::vector<Case> cases{
        {false, ".mp4", "h264 1178 2556 yuv420p isom "},
        {true, ".mov", "prores 1310 2664 yuva444p12le qt   "},
    };
    const auto id = standin::attachDevice("Pocket", {"--product-type", "iPhone17,3"});
    const PhysicalDevice device{id, "Pocket", "iPhone 16", "iPhone17,3", {}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.extension);
        platform::Defaults::shared().set("screenshot.frame", item.frame);
        recorder.start(id, "Pocket", device);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isStarting(); }, 180s));
        ASSERT_TRUE(recorder.session()) << ::testing::PrintToString(titles());
        EXPECT_TRUE(recorder.session()->physical);
        EXPECT_FALSE(recorder.session()->cleanedStatusBar); // capabilities not fetched yet
        const auto raw = recorder.session()->raw;
        EXPECT_EQ(raw.extension(), ".mp4");
        ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 3; }));
        const auto saved = stopAndSave();
        ASSERT_TRUE(saved) << ::testing::PrintToString(titles());
        EXPECT_EQ(saved->extension(), item.extension);
        EXPECT_EQ(describe(*saved), item.described);
        EXPECT_TRUE(files(home.path() / "tmp").empty());
    }
    // A locked device records nothing; the recorder's own words say why.
    standin::check({"devicectl", "standin", "attach", "--identifier", id, "--locked"});
    toasts.shown.clear();
    recorder.start(id, "Pocket", device);
    // The recorder ends on its own, which stops the recording and saves nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !recorder.isStarting() && !recorder.session() && !recorder.isSaving() &&
               toasts.shown.size() > 1;
    }));
    EXPECT_EQ(titles().back(),
              "The recording couldn’t be saved | An error was encountered processing the command: The device "
              "Pocket is locked. Unlock it and try again.");
    EXPECT_TRUE(files(home.path() / "tmp").empty());
}

TEST_F(Recorder, RecordersThatFailLeaveNothingBehind) {
    struct Case {
        std::string mode;
        std::string toast;
    };
    recorder.interruptGrace = 300ms;
    recorder.terminateGrace = 2s;
    const std::vector<Case> cases{
        {"exits", "The recording couldn’t be saved | An error was encountered processing the command: Error: "
                  "Unable to record the screen of device " +
                      udid},
        // The recorder's reports of its progress are no reason.
        {"writes-nothing",
         "The recording couldn’t be saved | The recorder didn’t finish the movie of Phone: A/B."},
        // A movie with its index but no picture is no recording either.
        {"empty-movie",
         "The recording couldn’t be saved | The recorder didn’t finish the movie of Phone: A/B."},
        {"ignores-interrupt", "The recording couldn’t be saved | Recording ended before it was written"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.mode);
        setMode(item.mode);
        toasts.shown.clear();
        record();
        if (item.mode == "exits") {
            // The recorder ended on its own: the recording stops and is saved without a word from us.
            ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.session() && !recorder.isSaving(); }));
            ASSERT_TRUE(recorder.saving().isDone());
            EXPECT_FALSE(recorder.saving().result());
        } else {
            ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(recorder.session()->raw); }));
            EXPECT_FALSE(stopAndSave());
        }
        ASSERT_FALSE(toasts.shown.empty());
        EXPECT_EQ(titles().back(), item.toast);
        EXPECT_TRUE(files(home.path() / "tmp").empty())
            << ::testing::PrintToString(files(home.path() / "tmp"));
        EXPECT_TRUE(files(folder).empty());
    }
}

// A folder nothing can be written into, not even by root (the tests may run as root, which
// ignores permission bits): the file system's immutable flag, or read-only modes for other users.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder)
        : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        setImmutable(true);
        if (!immutable_ && ::geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~ReadOnlyFolder() { makeWritable(); }
    void makeWritable() {
        setImmutable(false);
        fs::permissions(folder_, fs::perms::owner_all);
    }
    // True when a file really cannot be made in the folder.
    bool holds() const {
        const auto probe = folder_ / "probe";
        if (std::ofstream(probe)) {
            fs::remove(probe);
            return false;
        }
        return true;
    }

private:
    void setImmutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        ::close(fd);
    }

    fs::path folder_;
    bool immutable_ = false;
};

// The movie path a whole-detail toast says a recording is kept at.
std::optional<fs::path> keptAt(const ToastContent& toast) {
    const std::string detail = toast.detail.value_or("");
    const std::string before = " The recording is kept at ",
                      after = "; it is offered again at the next start.";
    const auto at = detail.find(before);
    if (at == std::string::npos || detail.size() < after.size() ||
        detail.compare(detail.size() - after.size(), after.size(), after) != 0)
        return std::nullopt;
    return fs::path(detail.substr(at + before.size(), detail.size() - after.size() - at - before.size()));
}

TEST_F(Recorder, AMovieThatCannotGoIntoAReadOnlyDesktopIsKeptToldInFullAndOfferedAgain) {
    folder = home.path() / "Desktop";
    platform::Defaults::shared().set("screenshot.folder", folder.string());
    ReadOnlyFolder desktop(folder);
    ASSERT_TRUE(desktop.holds());
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    struct Case {
        bool frame;
        std::string codec; // of the movie that is kept: the framed one when framing worked
    };
    std::vector<fs::path> kept;
    for (const auto& item : std::vector<Case>{{false, "codec_name=h264\n"}, {true, "codec_name=prores\n"}}) {
        SCOPED_TRACE(item.codec);
        platform::Defaults::shared().set("screenshot.frame", item.frame);
        record();
        ASSERT_TRUE(recorder.session());
        const auto raw = recorder.session()->raw;
        ASSERT_TRUE(testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 3; }));
        EXPECT_FALSE(stopAndSave());
        ASSERT_FALSE(toasts.shown.empty());
        const auto toast = toasts.shown.back();
        EXPECT_EQ(toast.title, "The recording couldn’t be saved");
        EXPECT_TRUE(toast.failed);
        // Said whole, not cut at two lines: where the movie is matters more than the toast's size.
        EXPECT_TRUE(toast.wholeDetail);
        EXPECT_EQ(toast.detail.value_or("").rfind("Couldn’t move it into Desktop: ", 0), 0u) << *toast.detail;
        const auto at = keptAt(toast);
        ASSERT_TRUE(at) << *toast.detail;
        // Kept in the application's folder under the name it would have had, not in the temporary
        // folder that the system clears.
        EXPECT_EQ(at->parent_path(), unsaved);
        EXPECT_EQ(at->filename().string().rfind("Screen Recording Phone- A-B ", 0), 0u) << *at;
        EXPECT_EQ(probe(*at), item.codec);
        EXPECT_TRUE(files(home.path() / "tmp").empty())
            << ::testing::PrintToString(files(home.path() / "tmp"));
        kept.push_back(*at);
    }

    // The next start offers them again; while the Desktop stays read-only they stay kept, and
    // the user is told where once more.
    toasts.shown.clear();
    auto recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    ASSERT_EQ(toasts.shown.size(), 1u) << ::testing::PrintToString(titles());
    EXPECT_EQ(toasts.shown.back().title, "2 recordings couldn’t be saved");
    EXPECT_TRUE(toasts.shown.back().wholeDetail);
    for (const auto& movie : kept) {
        EXPECT_NE(toasts.shown.back().detail.value_or("").find(" The recording is kept at " + movie.string() +
                                                               "; it is offered again at the next start."),
                  std::string::npos)
            << *toasts.shown.back().detail;
        EXPECT_TRUE(fs::exists(movie)) << movie;
    }

    // Once the Desktop takes files again, the next start saves them there.
    desktop.makeWritable();
    toasts.shown.clear();
    recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    std::vector<std::string> saved;
    for (const auto& name : files(folder))
        saved.push_back(probe(folder / name));
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"codec_name=h264\n", "codec_name=prores\n"}));
    // The notice names both in the order they were saved; two made within one second share a
    // name but for the second's number, which sorts first, so either order may list them.
    const auto names = files(folder);
    ASSERT_EQ(names.size(), 2u);
    const auto told = [&](const std::string& first, const std::string& second) {
        return std::vector<std::string>{"Saved 2 interrupted recordings | In " + folder.string() + ": " +
                                        first + ", " + second + "."};
    };
    EXPECT_TRUE(titles() == told(names[0], names[1]) || titles() == told(names[1], names[0]))
        << ::testing::PrintToString(titles());
    EXPECT_FALSE(fs::exists(unsaved)); // gone with its last movie
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/Skiffmoor/Recording Journal.json"));
}

TEST_F(Recorder, TheUnsavedFolderGoesWithItsLastMovie) {
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    const auto keep = [&](const std::string& name) {
        fs::create_directories(unsaved);
        writeFinishedMovie(unsaved / name);
        RecordingJournal::Entry entry;
        entry.id = name;
        entry.name = "Phone";
        entry.kept = unsaved / name;
        ASSERT_TRUE(RecordingJournal::put(entry));
    };
    const auto recover = [&] {
        auto recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    };
    // A folder that holds anything else stays.
    keep("Screen Recording Phone 1.mov");
    std::ofstream(unsaved / "notes.txt") << "mine";
    recover();
    EXPECT_EQ(files(folder).size(), 1u);
    EXPECT_TRUE(fs::exists(unsaved / "notes.txt"));

    fs::remove(unsaved / "notes.txt");
    keep("Screen Recording Phone 2.mp4");
    recover();
    EXPECT_EQ(files(folder).size(), 2u);
    EXPECT_FALSE(fs::exists(unsaved));
}

// Everything a file holds, or "(none)"; links are told apart from what they lead to.
std::string contentOf(const fs::path& file) {
    if (fs::is_symlink(fs::symlink_status(file)))
        return "link to " + fs::read_symlink(file).string();
    if (!fs::exists(file))
        return "(none)";
    if (fs::is_directory(file))
        return "a folder";
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Recorder, AJournalNamingAnythingButItsOwnFilesIsSetAsideAndLeftAlone) {
    const fs::path temporary = home.path() / "tmp";
    const fs::path skiffmoor = home.path() / "Library/Application Support/Skiffmoor";
    const fs::path unsaved = skiffmoor / "Unsaved Recordings";
    const fs::path outside = home.path() / "Outside";
    const std::string id = platform::makeUUID(), forger = platform::makeUUID();
    // Six files of the user's, and one in the temporary folder under a name that is not ours.
    const std::vector<fs::path> theirs{outside / (".recording-" + id + ".mov"),
                                       outside / (".recording-" + id + ".log"),
                                       outside / ("framed-" + id + ".mov"),
                                       outside / "Screen Recording Phone.mov",
                                       outside / "notes.txt",
                                       outside / "movie.mov",
                                       temporary / "important.mov"};
    const auto link = [](const fs::path& to, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(to, at);
    };
    using Entry = RecordingJournal::Entry;
    struct Case {
        std::string name;
        std::function<void()> arrange; // links the case needs
        Entry entry;
    };
    const auto entry = [](fs::path raw, fs::path log, fs::path framed, fs::path kept) {
        Entry made;
        made.id = platform::makeUUID();
        made.name = "Phone";
        made.raw = std::move(raw);
        made.log = std::move(log);
        made.framed = std::move(framed);
        made.kept = std::move(kept);
        return made;
    };
    const std::vector<Case> cases{
        {"own names in another folder", {}, entry(theirs[0], theirs[1], theirs[2], {})},
        {"kept outside", {}, entry({}, {}, {}, theirs[3])},
        {"'..' out of the temporary folder",
         {},
         entry(temporary / ".." / "Outside" / theirs[0].filename(),
               temporary / ".." / "Outside" / theirs[1].filename(), {}, {})},
        {"'..' out of the unsaved folder",
         {},
         entry({}, {}, {}, unsaved / ".." / ".." / ".." / ".." / "Outside" / "movie.mov")},
        {"a folder link out of the temporary folder", [&] { link(outside, temporary / "out"); },
         entry(temporary / "out" / theirs[0].filename(), temporary / "out" / theirs[1].filename(),
               temporary / "out" / theirs[2].filename(), {})},
        {"the unsaved folder a link out", [&] { link(outside, unsaved); },
         entry({}, {}, {}, unsaved / "Screen Recording Phone.mov")},
        {"an own name that is a link out",
         [&] { fs::create_symlink(outside / "movie.mov", temporary / (".recording-" + id + ".mov")); },
         entry({}, {}, {}, temporary / (".recording-" + id + ".mov"))},
        {"names that are not ours", {}, entry(temporary / "important.mov", outside / "notes.txt", {}, {})},
        {"relative paths", {}, entry({}, {}, {}, fs::path("Outside") / "movie.mov")},
        {"a temporary folder nothing ties to a recording",
         {},
         [&] {
             Entry made = entry(theirs[0], theirs[1], theirs[2], {});
             made.temporary = outside;
             return made;
         }()},
        {"a temporary folder named by an owner's lock that no one holds",
         [&] {
             testsupport::writeText(skiffmoor / "Recording Owners" / (forger + ".lock"), outside.string());
         },
         [&] {
             Entry made = entry(theirs[0], theirs[1], theirs[2], {});
             made.owner = forger;
             made.temporary = outside;
             return made;
         }()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(outside);
        fs::remove_all(unsaved);
        fs::remove_all(folder);
        for (const auto& made : {temporary / "out", temporary / (".recording-" + id + ".mov")})
            fs::remove(made);
        for (const auto& file : theirs) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "the user's " << file.filename().string();
        }
        if (item.arrange)
            item.arrange();
        std::map<fs::path, std::string> before;
        for (const auto& file : theirs)
            before[file] = contentOf(file);
        // With a recording of its own whose movie was kept: set aside too, acted on in no part.
        fs::create_directories(unsaved);
        const fs::path ownKept = fs::canonical(unsaved) / ("Screen Recording Own " + id + ".mov");
        std::ofstream(ownKept) << "own";
        before[ownKept] = "own";
        Entry own = entry({}, {}, {}, unsaved / ownKept.filename());
        own.cleanedStatusBar = true;
        ASSERT_TRUE(RecordingJournal::put(own));
        ASSERT_TRUE(RecordingJournal::put(item.entry));
        const std::string journal = contentOf(RecordingJournal::file());

        toasts.shown.clear();
        const auto calls = standin::callArguments().size();
        for (int start = 0; start < 2; ++start) {
            auto recovery = recorder.recoverInterrupted();
            ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
        }
        for (const auto& [file, content] : before)
            EXPECT_EQ(contentOf(file), content) << file;
        EXPECT_TRUE(files(folder).empty()) << ::testing::PrintToString(files(folder));
        EXPECT_EQ(standin::callArguments().size(), calls) << "the status bar was touched";
        // Kept whole beside where it was, and told once, with where.
        const fs::path aside = skiffmoor / "Recording Journal (set aside).json";
        EXPECT_FALSE(fs::exists(RecordingJournal::file()));
        EXPECT_EQ(contentOf(aside), journal);
        std::vector<ToastContent> told;
        for (const auto& toast : toasts.shown)
            if (toast.title == "A recording journal was set aside")
                told.push_back(toast);
        EXPECT_EQ(told.size(), toasts.shown.size()) << ::testing::PrintToString(toasts.shown);
        EXPECT_EQ(told.size(), 1u);
        for (const auto& toast : told)
            EXPECT_NE(toast.detail.value_or("").find(aside.string()), std::string::npos) << *toast.detail;
        fs::remove(aside);
        fs::remove(skiffmoor / "Recording Owners" / (forger + ".lock"));
        RecordingJournal::remove(own.id);
        RecordingJournal::remove(item.entry.id);
    }
}

TEST_F(Recorder, AKilledRecorderIsToldAndWhatItWroteIsSaved) {
    record();
    ASSERT_TRUE(recorder.session());
    const auto raw = recorder.session()->raw;
    // Its encoder hands the movie's pictures to the file in blocks: wait for some.
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 64 * 1024; }, 180s));
    toasts.shown.clear();
    ::kill(recorder.session()->process->pid(), SIGKILL);
    // The recorder's end stops the recording; the save rebuilds the movie it left unfinished.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.session() && !recorder.isSaving(); }, 180s));
    const auto saved = recorder.saving().result();
    ASSERT_TRUE(saved) << ::testing::PrintToString(titles());
    EXPECT_EQ(saved->parent_path(), folder);
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(*saved));
    EXPECT_EQ(probe(*saved), "codec_name=h264\n");
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(titles().front(), "The recorder stopped | Saving what it recorded of Phone: A/B");
    EXPECT_TRUE(files(home.path() / "tmp").empty()) << ::testing::PrintToString(files(home.path() / "tmp"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return shownFor(*saved); }));

    // A recorder killed before it wrote any picture leaves nothing to save, and says so.
    setMode("writes-nothing");
    record();
    ASSERT_TRUE(recorder.session());
    toasts.shown.clear();
    ::kill(recorder.session()->process->pid(), SIGKILL);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.session() && !recorder.isSaving(); }, 180s));
    EXPECT_FALSE(recorder.saving().result());
    EXPECT_EQ(titles(),
              std::vector<std::string>{
                  "The recording couldn’t be saved | The recorder stopped before it finished the movie."});
    EXPECT_TRUE(files(home.path() / "tmp").empty()) << ::testing::PrintToString(files(home.path() / "tmp"));
}

// Movies a recorder did not finish whose pictures nothing can tell, each with why.
struct UnjudgedMovie {
    std::string name;
    std::string bytes;
    std::string why;
};

std::vector<UnjudgedMovie> unjudgedMovies(const fs::path& scratch) {
    const auto recording = [&](const std::string& name, const QStringList& options) {
        const fs::path file = scratch / name;
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=30:d=1"}
                         << options << QString::fromStdString(file.string()));
        EXPECT_TRUE(ffmpeg.waitForFinished(120000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        fs::remove(file);
        return bytes;
    };
    // An MPEG-4 Part 2 movie whose index, written after its pictures, a kill cut short after its
    // sample description; and the same with that description's entry reaching past it.
    std::string mpeg4 = recording("mpeg4.mov", {"-c:v", "mpeg4"});
    mpeg4.resize(mpeg4.rfind("stts") + 4);
    std::string damagedIndex = mpeg4;
    damagedIndex.replace(damagedIndex.rfind("mp4v") - 4, 4, damagedmovies::bigEndian(4096, 4));
    return {
        {"MPEG-4 Part 2, its index cut short", mpeg4, "its pictures are coded as “mp4v”"},
        {"its sample description damaged", damagedIndex, "its index can’t be read"},
        {"Matroska", recording("x264.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
         "it isn’t laid out as a QuickTime or MPEG-4 movie"},
        {"a box whose length wraps", damagedmovies::wrappingMovie(),
         "it isn’t laid out as a QuickTime or MPEG-4 movie"},
    };
}

// A movie its recorder did not finish whose pictures nothing can tell (a codec or a layout the
// check does not read, an index it cannot read) is never taken for one without pictures: at a save
// and at the next start it is kept where the user finds it and told once, with why, and no
// reference recording is made for it.
TEST_F(Recorder, AMovieWhosePicturesCannotBeToldIsKeptAndToldAtASaveAndAtStartUp) {
    const fs::path temporary = home.path() / "tmp";
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    const auto recover = [&] {
        auto recovery = recorder.recoverInterrupted();
        return testsupport::spinUntil([&] { return recovery.isDone(); }, 180s);
    };
    for (const auto& movie : unjudgedMovies(home.path())) {
        for (const bool atStart : {false, true}) {
            SCOPED_TRACE(movie.name + (atStart ? ", at the next start" : ", at a save"));
            const int before = referenceRecordings();
            if (atStart) {
                // Journalled by a copy that crashed while it recorded.
                ASSERT_TRUE(journalRecordingOfACrashedCopy(
                    temporary, [&](const fs::path& raw) { testsupport::writeText(raw, movie.bytes); }));
                toasts.shown.clear();
                ASSERT_TRUE(recover());
            } else {
                // A recorder that writes no pictures, so that nothing else writes the movie once it is
                // killed.
                setMode("writes-nothing");
                record();
                ASSERT_TRUE(recorder.session());
                const auto raw = recorder.session()->raw;
                const auto process = recorder.session()->process;
                toasts.shown.clear();
                ::kill(process->pid(), SIGKILL);
                // The save begins only when the main loop runs again: the movie is replaced before it
                // looks.
                ASSERT_TRUE(process->waitForExit(60s));
                testsupport::writeText(raw, movie.bytes);
                setMode("normal"); // a reference recording would have pictures
                ASSERT_TRUE(testsupport::spinUntil(
                    [&] { return !recorder.session() && !recorder.isSaving(); }, 180s));
                EXPECT_FALSE(recorder.saving().result());
            }
            ASSERT_EQ(toasts.shown.size(), 1u) << ::testing::PrintToString(titles());
            EXPECT_EQ(toasts.shown.front().title, "The recording couldn’t be saved");
            const std::string detail = toasts.shown.front().detail.value_or("");
            const std::string said = "The recorder didn’t finish the movie, and " + movie.why +
                                     ", so Tidewright can’t check or rebuild it. The recording is kept at ";
            ASSERT_TRUE(detail.starts_with(said) && detail.ends_with(".")) << detail;
            const fs::path kept = detail.substr(said.size(), detail.size() - said.size() - 1);
            EXPECT_EQ(kept.parent_path(), unsaved);
            EXPECT_EQ(contentOf(kept), movie.bytes);
            EXPECT_EQ(referenceRecordings(), before);
            EXPECT_TRUE(files(temporary).empty()) << ::testing::PrintToString(files(temporary));
            EXPECT_TRUE(files(folder).empty()) << ::testing::PrintToString(files(folder));

            // Told once: the next start leaves it where it is and says nothing of it.
            toasts.shown.clear();
            ASSERT_TRUE(recover());
            EXPECT_EQ(titles(), std::vector<std::string>{});
            EXPECT_EQ(contentOf(kept), movie.bytes);
            EXPECT_EQ(referenceRecordings(), before);
            fs::remove(kept);
        }
    }
}

TEST_F(Recorder, TheStartUpSweepTakesOnlyTheRecordersOwnFiles) {
    const fs::path temporary = home.path() / "tmp";
    const fs::path outside = home.path() / "Outside";
    fs::create_directories(outside);
    writeFinishedMovie(outside / "movie.mov");
    std::ofstream(outside / "notes.log") << "the user's notes";
    const auto uuid = [] { return platform::makeUUID(); };
    const std::string lower = QString::fromStdString(uuid()).toLower().toStdString();
    // What the user keeps there under names like the recorder's, and links under its own names.
    const auto file = [](const std::string& text) {
        return [text](const fs::path& at) { std::ofstream(at) << text; };
    };
    const auto linkTo = [](const fs::path& target) {
        return [target](const fs::path& at) { fs::create_symlink(target, at); };
    };
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> theirs{
        {"salvage-notes.txt", file("notes")},
        {"salvage-" + uuid() + ".txt", file("notes")},
        {"salvage-" + uuid(), [](const fs::path& at) { fs::create_directory(at); }},
        {"salvage-" + uuid() + ".mov", linkTo(outside / "movie.mov")},
        {".recording-notes.log", file("notes")},
        {".recording-notes.mov", [](const fs::path& at) { writeFinishedMovie(at); }},
        {".recording-" + uuid() + ".mov.part", [](const fs::path& at) { writeFinishedMovie(at); }},
        {".recording-" + uuid() + ".mov", linkTo(outside / "movie.mov")},
        {".recording-" + uuid() + ".log", linkTo(outside / "notes.log")},
        {".recording-" + uuid() + ".log", [](const fs::path& at) { fs::create_directory(at); }},
        // The recorder's UUIDs are upper-case: a lower-case one is not its name.
        {".recording-" + lower + ".mov", [](const fs::path& at) { writeFinishedMovie(at); }},
        {".recording-" + lower + ".log", file("notes")},
        {"salvage-" + lower + ".mov", file("notes")},
        {"salvage-" + lower + ".log", file("notes")},
    };
    std::map<fs::path, std::string> before;
    for (const auto& [name, make] : theirs) {
        make(temporary / name);
        before[temporary / name] = contentOf(temporary / name);
    }
    for (const auto& kept : {outside / "movie.mov", outside / "notes.log"})
        before[kept] = contentOf(kept);
    // What the recorder and a rebuild left when their program ended.
    const std::string movie = ".recording-" + uuid(), lone = ".recording-" + uuid(),
                      rebuild = "salvage-" + uuid();
    writeFinishedMovie(temporary / (movie + ".mov"));
    const std::vector<fs::path> leftovers{
        temporary / (movie + ".mov"),   temporary / (movie + ".log"),
        temporary / (lone + ".log"),    temporary / (rebuild + ".mov"),
        temporary / (rebuild + ".log"), temporary / (rebuild + "-rebuilt.mov")};
    for (const auto& left : leftovers)
        if (!fs::exists(left))
            std::ofstream(left) << "left";

    auto recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    for (const auto& [path, content] : before)
        EXPECT_EQ(contentOf(path), content) << path;
    for (const auto& left : leftovers)
        EXPECT_FALSE(fs::exists(left)) << left;
    // Only the recorder's finished movie was saved, and told.
    ASSERT_EQ(files(folder).size(), 1u) << ::testing::PrintToString(files(folder));
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(folder / files(folder).front()));
    EXPECT_FALSE(fs::is_symlink(folder / files(folder).front()));
    EXPECT_EQ(titles(),
              std::vector<std::string>{"Saved an interrupted recording | " + files(folder).front()});
}

TEST_F(Recorder, ADamagedJournalIsSetAsideAndTold) {
    const fs::path aside =
        home.path() / "Library/Application Support/Skiffmoor/Recording Journal (set aside).json";
    std::mt19937 generator(7);
    std::string noise(512, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(generator());
    const std::vector<std::pair<std::string, std::string>> journals{
        {"random bytes", noise},
        {"cut short", R"({"recordings": [{"id": "A", "name": "Phone", "cleanedStat)"},
        {"a field of the wrong type",
         R"({"recordings": [{"id": "A", "deviceID": "D", "cleanedStatusBar": "yes"}]})"},
    };
    for (const auto& [name, bytes] : journals) {
        SCOPED_TRACE(name);
        testsupport::writeText(RecordingJournal::file(), bytes);
        toasts.shown.clear();
        const auto calls = standin::callArguments().size();
        auto recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
        EXPECT_EQ(contentOf(aside), bytes);
        EXPECT_FALSE(fs::exists(RecordingJournal::file()));
        EXPECT_EQ(standin::callArguments().size(), calls) << "the status bar was touched";
        ASSERT_EQ(toasts.shown.size(), 1u) << ::testing::PrintToString(toasts.shown);
        EXPECT_EQ(toasts.shown.front().title, "A recording journal was set aside");
        EXPECT_TRUE(toasts.shown.front().failed);
        EXPECT_NE(toasts.shown.front().detail.value_or("").find(aside.string()), std::string::npos);
        // The next recording's journal is a new one beside it.
        RecordingJournal::Entry entry;
        entry.id = "next";
        entry.cleanedStatusBar = true;
        ASSERT_TRUE(RecordingJournal::put(entry));
        EXPECT_EQ(contentOf(aside), bytes);
        EXPECT_EQ(RecordingJournal::entries(), std::vector<RecordingJournal::Entry>{entry});
        RecordingJournal::remove(entry.id);
        fs::remove(aside);
    }
}

// Another running copy of the recorder for the test below, started in the same home: it records until it is
// killed, and ends with the test program.
TEST(RecorderCopy, DISABLED_RecordsUntilKilled) {
    const char* udid = std::getenv("TDW_RECORDER_COPY_UDID");
    if (udid == nullptr)
        GTEST_SKIP();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    testsupport::ensureApplication();
    ThumbnailRecorder thumbnails;
    testsupport::ToastRecorder toasts;
    ScreenshotThumbnail::setSurface(&thumbnails);
    Toasts::setSurface(&toasts);
    auto& recorder = ScreenRecorder::shared();
    recorder.start(udid, "Phone: A/B", std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isStarting(); }, 180s));
    ASSERT_TRUE(recorder.session());
    std::printf("recording %s\n", recorder.session()->raw.c_str());
    std::fflush(stdout);
    testsupport::spinUntil([] { return false; }, std::chrono::hours(1));
}

TEST_F(Recorder, AnotherCopysRecordingIsLeftAloneWhileItRunsAndRecoveredOnceItEnds) {
    // It shares this copy's temporary folder: a folder that only its lock names counts no longer
    // once it has ended, when no one holds the lock.
    const fs::path theirs = home.path() / "tmp";
    QProcess copy;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TDW_RECORDER_COPY_UDID", QString::fromStdString(udid));
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_filter=RecorderCopy.DISABLED_RecordsUntilKilled", "--gtest_also_run_disabled_tests"});
    struct End {
        QProcess& process;
        ~End() {
            process.kill();
            process.waitForFinished(60000);
        }
    } end{copy};
    std::string said;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            said += copy.readAllStandardOutput().toStdString();
            return said.find("recording ") != std::string::npos &&
                   said.find('\n', said.find("recording ")) != std::string::npos;
        },
        240s))
        << said;
    const auto at = said.find("recording ") + 10;
    const fs::path raw = said.substr(at, said.find('\n', at) - at);
    ASSERT_EQ(raw.parent_path(), theirs);
    const auto clears = [&] {
        int count = 0;
        for (const auto& arguments : standin::callArguments())
            count += arguments.size() > 3 && arguments[1] == "status_bar" && arguments[2] == udid &&
                     arguments[3] == "clear";
        return count;
    };
    ASSERT_EQ(clears(), 0);

    // This copy starts beside it: the recording in flight is not this copy's to judge or touch.
    toasts.shown.clear();
    auto recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    EXPECT_EQ(titles(), std::vector<std::string>{});
    const auto entries = RecordingJournal::entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().raw, raw);
    EXPECT_TRUE(RecordingJournal::isLive(entries.front()));
    EXPECT_TRUE(fs::exists(raw));
    EXPECT_EQ(clears(), 0) << "the status bar was touched";
    EXPECT_TRUE(files(folder).empty());

    // It crashes; its recorder finishes the movie as its end tells it to, and the next start saves
    // it under the device's name and clears the status bar the recording applied.
    ASSERT_EQ(::kill(static_cast<pid_t>(copy.processId()), SIGKILL), 0);
    ASSERT_TRUE(copy.waitForFinished(60000));
    EXPECT_FALSE(RecordingJournal::isLive(entries.front()));
    recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 120s));
    ASSERT_EQ(files(folder).size(), 1u) << ::testing::PrintToString(titles());
    EXPECT_EQ(files(folder).front().rfind("Screen Recording Phone- A-B ", 0), 0u) << files(folder).front();
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(folder / files(folder).front()));
    EXPECT_EQ(titles(),
              std::vector<std::string>{"Saved an interrupted recording | " + files(folder).front()});
    EXPECT_EQ(clears(), 1);
    EXPECT_TRUE(files(theirs).empty()) << ::testing::PrintToString(files(theirs));
    EXPECT_FALSE(fs::exists(RecordingJournal::file()));
}

// What a run of another copy of this program wrote, and how it ended.
struct CopyRun {
    int code = -1;
    std::string output;
};

// Runs the tests `tests` of this program again, one after the other (each a start of a copy of its
// own) until one fails, in namespaces of their own (a user namespace lets any user mount), where each
// of `disks` is a small empty disk: a tmpfs of the given megabytes mounted on that folder. They
// share the home folder and `environment` ($TMPDIR is made once the disks are there); they end
// with the test program.
std::optional<CopyRun> runOnSmallDisks(const std::vector<std::string>& tests,
                                       const std::vector<std::pair<fs::path, int>>& disks,
                                       const std::vector<std::pair<std::string, std::string>>& environment) {
    std::string script;
    auto variables = QProcessEnvironment::systemEnvironment();
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const std::string name = "TDW_SMALL_DISK_" + std::to_string(i);
        fs::create_directories(disks[i].first);
        variables.insert(QString::fromStdString(name), QString::fromStdString(disks[i].first.string()));
        script += "mount -t tmpfs -o size=" + std::to_string(disks[i].second) + "m,mode=0700 tmpfs \"$" +
                  name + "\" && ";
    }
    for (const auto& [name, value] : environment)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    script += "mkdir -p \"${TMPDIR:-/tmp}\"";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const std::string name = "TDW_COPY_TEST_" + std::to_string(i);
        variables.insert(QString::fromStdString(name), QString::fromStdString(tests[i]));
        script += " && \"$0\" --gtest_also_run_disabled_tests \"--gtest_filter=$" + name + "\"";
    }
    QProcess copy;
    copy.setProcessEnvironment(variables);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start("unshare", {"--user", "--map-root-user", "--mount", "--", "sh", "-c",
                           QString::fromStdString(script), QCoreApplication::applicationFilePath()});
    if (!copy.waitForStarted(60000))
        return std::nullopt;
    const bool ended = copy.waitForFinished(400000);
    if (!ended) {
        copy.kill();
        copy.waitForFinished(60000);
    }
    CopyRun run{ended && copy.exitStatus() == QProcess::NormalExit ? copy.exitCode() : -1,
                copy.readAll().toStdString()};
    return run;
}

// Whether this machine lets a test make small disks of its own (user and mount namespaces).
std::optional<std::string> smallDisksUnavailable() {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start("unshare", {"--user", "--map-root-user", "--mount", "true"});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return "user and mount namespaces are not available: " + probe.readAll().toStdString();
    return std::nullopt;
}

// The recorder of the test below: records on a small temporary folder, fills it while it records,
// stops and says what it was told.
TEST(RecorderCopy, DISABLED_StopsOnAFullDisk) {
    const char* udid = std::getenv("TDW_RECORDER_COPY_UDID");
    if (udid == nullptr)
        GTEST_SKIP();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    testsupport::ensureApplication();
    ThumbnailRecorder thumbnails;
    testsupport::ToastRecorder toasts;
    ScreenshotThumbnail::setSurface(&thumbnails);
    Toasts::setSurface(&toasts);
    auto& recorder = ScreenRecorder::shared();
    recorder.interruptGrace = 3s;
    recorder.start(udid, "Phone: A/B", std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !recorder.isStarting(); }, 180s));
    ASSERT_TRUE(recorder.session());
    const auto raw = recorder.session()->raw;
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return fs::exists(raw) && fs::file_size(raw) > 64 * 1024; }, 180s));
    // The disk stays full while the recording is saved, as when another program fills it: what the
    // recorders free as they end is taken again at once.
    const int filler =
        ::open((raw.parent_path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(1 << 16, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    std::atomic<bool> saved{false};
    std::thread keepFull([&] {
        while (!saved)
            if (::write(filler, block.data(), 4096) <= 0)
                std::this_thread::sleep_for(1ms);
    });
    if (recorder.session())
        recorder.stop();
    const bool ended = testsupport::spinUntil(
        [&] { return !recorder.session() && !recorder.isSaving() && recorder.saving().isDone(); }, 240s);
    saved = true;
    keepFull.join();
    ::close(filler);
    ASSERT_TRUE(ended);
    for (const auto& toast : toasts.shown)
        std::printf("told: %s | %s\n", toast.title.c_str(), toast.detail.value_or("").c_str());
    std::printf("failure: %s\n", recorder.lastSaveFailure().value_or("(none)").c_str());
    std::fflush(stdout);
    Toasts::setSurface(nullptr);
    ScreenshotThumbnail::setSurface(nullptr);
}

TEST_F(Recorder, AMovieItsRecorderCouldNotFinishOnAFullDiskIsKeptToldAndSavedOnceThereIsRoom) {
    if (const auto why = smallDisksUnavailable())
        GTEST_SKIP() << *why;
    const fs::path small = home.path() / "small tmp";
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    const auto run = runOnSmallDisks({"RecorderCopy.DISABLED_StopsOnAFullDisk"}, {{small, 40}},
                                     {{"TMPDIR", small.string()}, {"TDW_RECORDER_COPY_UDID", udid}});
    ASSERT_TRUE(run);
    ASSERT_EQ(run->code, 0) << run->output;
    // Told why (the disk, not the recorder's last words) and where the movie is kept.
    const std::string told = "told: The recording couldn’t be saved | ";
    const auto at = run->output.rfind(told);
    ASSERT_NE(at, std::string::npos) << run->output;
    ToastContent toast;
    toast.detail = run->output.substr(at + told.size(), run->output.find('\n', at) - at - told.size());
    EXPECT_EQ(toast.detail->rfind(
                  "The disk is full: the recorder couldn’t finish the movie in " + small.string() + ".", 0),
              0u)
        << *toast.detail;
    EXPECT_EQ(run->output.find("Wrote video to"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("failure: " + *toast.detail + "\n"), std::string::npos) << run->output;
    const auto kept = keptAt(toast);
    ASSERT_TRUE(kept) << *toast.detail;
    EXPECT_EQ(kept->parent_path(), unsaved);
    ASSERT_TRUE(fs::exists(*kept));
    EXPECT_GT(fs::file_size(*kept), 64u * 1024);
    EXPECT_FALSE(ScreenRecorder::isFinishedMovie(*kept));

    // The next start, with room, rebuilds it and saves it.
    auto recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 180s));
    ASSERT_EQ(files(folder).size(), 1u) << ::testing::PrintToString(titles());
    EXPECT_EQ(files(folder).front().rfind("Screen Recording Phone- A-B ", 0), 0u) << files(folder).front();
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(folder / files(folder).front()));
    EXPECT_EQ(titles(),
              std::vector<std::string>{"Saved an interrupted recording | " + files(folder).front()});
    EXPECT_FALSE(fs::exists(unsaved));
    EXPECT_FALSE(fs::exists(RecordingJournal::file()));
}

// The next start of the copy above, once the user has made room on its disk: it recovers what the
// last one left and says what it told.
TEST(RecorderCopy, DISABLED_StartsAgainWithRoom) {
    const char* temporary = std::getenv("TMPDIR");
    if (std::getenv("TDW_RECORDER_COPY_UDID") == nullptr || temporary == nullptr)
        GTEST_SKIP();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    testsupport::ensureApplication();
    testsupport::ToastRecorder toasts;
    Toasts::setSurface(&toasts);
    fs::remove(fs::path(temporary) / "filler");
    auto recovery = ScreenRecorder::shared().recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 240s));
    for (const auto& toast : toasts.shown)
        std::printf("told again: %s | %s\n", toast.title.c_str(), toast.detail.value_or("").c_str());
    std::fflush(stdout);
    Toasts::setSurface(nullptr);
}

TEST_F(Recorder, AMovieTheJournalCouldNotNameOnAFullDiskStaysWhereItIsToldAndIsSavedOnceThereIsRoom) {
    if (const auto why = smallDisksUnavailable())
        GTEST_SKIP() << *why;
    // The temporary folder and the application's folder, with its journal and its unsaved
    // recordings, are on one disk that the recording fills.
    const fs::path skiffmoor = home.path() / "Library/Application Support/Skiffmoor";
    const fs::path small = skiffmoor / "tmp";
    const auto run = runOnSmallDisks(
        {"RecorderCopy.DISABLED_StopsOnAFullDisk", "RecorderCopy.DISABLED_StartsAgainWithRoom"},
        {{skiffmoor, 40}}, {{"TMPDIR", small.string()}, {"TDW_RECORDER_COPY_UDID", udid}});
    ASSERT_TRUE(run);
    ASSERT_EQ(run->code, 0) << run->output;
    // Told that the journal could not say where the movie is, which is where it was recorded.
    const std::string told = "told: The recording couldn’t be saved | ";
    const auto at = run->output.rfind(told);
    ASSERT_NE(at, std::string::npos) << run->output;
    const std::string detail =
        run->output.substr(at + told.size(), run->output.find('\n', at) - at - told.size());
    const std::string kept = " The recording is kept at " + small.string() + "/.recording-";
    EXPECT_EQ(detail.rfind(
                  "The disk is full: the recorder couldn’t finish the movie in " + small.string() + ".", 0),
              0u)
        << detail;
    EXPECT_NE(detail.find(kept), std::string::npos) << detail;
    EXPECT_TRUE(detail.ends_with(
        ", but it couldn’t be noted for the next start: the recording journal couldn’t be written."))
        << detail;
    EXPECT_NE(run->output.find("failure: " + detail + "\n"), std::string::npos) << run->output;

    // The next start, with room, rebuilds it and saves it.
    ASSERT_EQ(files(folder).size(), 1u) << run->output;
    EXPECT_EQ(files(folder).front().rfind("Screen Recording Phone- A-B ", 0), 0u) << files(folder).front();
    EXPECT_TRUE(ScreenRecorder::isFinishedMovie(folder / files(folder).front()));
    EXPECT_NE(
        run->output.find("told again: Saved an interrupted recording | " + files(folder).front() + "\n"),
        std::string::npos)
        << run->output;
}

TEST_F(Recorder, AMovieWithPicturesThatNoJournalNamesIsNeverSweptAway) {
    const fs::path temporary = home.path() / "tmp";
    const fs::path skiffmoor = home.path() / "Library/Application Support/Skiffmoor";
    struct Case {
        std::string name;
        bool setAside; // its entry is in a journal set aside for another entry's sake
    };
    for (const auto& item : std::vector<Case>{{"its journal set aside", true}, {"never journalled", false}}) {
        SCOPED_TRACE(item.name);
        // Kept where its recorder left it, after a save that could not move it on a full disk.
        const fs::path movie = temporary / (".recording-" + platform::makeUUID() + ".mov");
        const std::string bytes = damagedmovies::unfinishedMovie({damagedmovies::junkPicture()});
        testsupport::writeText(movie, bytes);
        if (item.setAside) {
            RecordingJournal::Entry own, other;
            own.id = platform::makeUUID();
            own.deviceID = udid;
            own.name = "Phone";
            own.kept = movie;
            other.id = platform::makeUUID();
            other.kept = home.path() / "Outside" / "movie.mov";
            ASSERT_TRUE(RecordingJournal::put(own));
            ASSERT_TRUE(RecordingJournal::put(other));
        }
        toasts.shown.clear();
        const auto calls = standin::callArguments().size();
        for (int start = 0; start < 2; ++start) {
            auto recovery = recorder.recoverInterrupted();
            ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
        }
        EXPECT_EQ(contentOf(movie), bytes);
        EXPECT_TRUE(files(folder).empty()) << ::testing::PrintToString(files(folder));
        EXPECT_EQ(standin::callArguments().size(), calls);
        std::vector<std::string> told;
        for (const auto& toast : toasts.shown)
            told.push_back(toast.title);
        EXPECT_EQ(told, item.setAside ? std::vector<std::string>{"A recording journal was set aside"}
                                      : std::vector<std::string>{});
        fs::remove(movie);
        fs::remove(skiffmoor / "Recording Journal (set aside).json");
    }
}

TEST_F(Recorder, AKeptMovieThatCannotBeRebuiltIsToldOnceAndRecordsNothingMore) {
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    fs::create_directories(unsaved);
    // Two whose media data holds a whole picture that no reference decodes, and one whose media
    // data holds no whole picture at all.
    const std::map<std::string, std::string> movies{
        {"Screen Recording Phone 1.mov", damagedmovies::unfinishedMovie({damagedmovies::junkPicture()})},
        {"Screen Recording Phone 2.mov",
         damagedmovies::unfinishedMovie({damagedmovies::junkPicture(), damagedmovies::junkPicture()})},
        {"Screen Recording Phone 3.mov",
         damagedmovies::fileType + damagedmovies::box(0, "mdat") + std::string(64, 'x')},
    };
    for (const auto& [name, bytes] : movies) {
        testsupport::writeText(unsaved / name, bytes);
        RecordingJournal::Entry entry;
        entry.id = platform::makeUUID();
        entry.deviceID = udid;
        entry.name = "Phone";
        entry.kept = unsaved / name;
        ASSERT_TRUE(RecordingJournal::put(entry));
    }
    const std::vector<int> recorded{2, 0};
    const std::vector<std::size_t> toldNow{1, 0};
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        toasts.shown.clear();
        const int before = referenceRecordings();
        auto recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 180s));
        EXPECT_EQ(referenceRecordings() - before, recorded[start]);
        ASSERT_EQ(toasts.shown.size(), toldNow[start]) << ::testing::PrintToString(titles());
        for (const auto& toast : toasts.shown) {
            EXPECT_EQ(toast.title, "3 recordings couldn’t be saved");
            // Each kept, one a line, and not promised again.
            std::vector<std::string> lines;
            std::istringstream detail(toast.detail.value_or(""));
            for (std::string line; std::getline(detail, line);)
                lines.push_back(line);
            EXPECT_EQ(lines.size(), movies.size()) << *toast.detail;
            for (const auto& [name, bytes] : movies)
                EXPECT_NE((toast.detail.value_or("") + "\n")
                              .find(" The recording is kept at " + (unsaved / name).string() + ".\n"),
                          std::string::npos)
                    << *toast.detail;
        }
        for (const auto& [name, bytes] : movies)
            EXPECT_EQ(contentOf(unsaved / name), bytes) << name;
        EXPECT_TRUE(files(folder).empty()) << ::testing::PrintToString(files(folder));
        EXPECT_EQ(RecordingJournal::entries().size(), 3u);
    }
}

TEST_F(Recorder, EveryRecordingKeptOrSavedAtOneStartIsToldInTheNoticeLeftOnScreen) {
    const fs::path temporary = home.path() / "tmp";
    const fs::path unsaved = home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings";
    struct Case {
        int kept, saved;
        std::string title;
        bool failed;
    };
    const std::vector<Case> cases{
        {3, 0, "3 recordings couldn’t be saved", true},
        {1, 2, "The recording couldn’t be saved", true},
        {0, 3, "Saved 3 interrupted recordings", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.title);
        // Kept: movies whose media data holds no whole picture, which no rebuild can mend.
        std::vector<fs::path> kept;
        fs::create_directories(unsaved);
        for (int i = 0; i < item.kept; ++i) {
            RecordingJournal::Entry entry;
            entry.id = platform::makeUUID();
            entry.deviceID = udid;
            entry.name = "Phone";
            entry.kept = unsaved / ("Screen Recording Phone " + entry.id + ".mov");
            testsupport::writeText(entry.kept, damagedmovies::fileType + damagedmovies::box(0, "mdat") +
                                                   std::string(64, 'x'));
            ASSERT_TRUE(RecordingJournal::put(entry));
            kept.push_back(entry.kept);
        }
        // Saved: finished movies of a copy that crashed while its recorders ran.
        for (int i = 0; i < item.saved; ++i) {
            ASSERT_TRUE(journalFinishedRecordingOfACrashedCopy(temporary));
        }
        toasts.shown.clear();
        auto recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 120s));
        // One notice, which no later one of this start replaces, names every one of them.
        ASSERT_EQ(toasts.shown.size(), 1u) << ::testing::PrintToString(titles());
        const auto& toast = toasts.shown.back();
        EXPECT_EQ(toast.title, item.title);
        EXPECT_EQ(toast.failed, item.failed);
        EXPECT_TRUE(toast.wholeDetail);
        const std::string detail = toast.detail.value_or("");
        for (const auto& movie : kept) {
            EXPECT_NE(detail.find(" The recording is kept at " + movie.string() + "."), std::string::npos)
                << detail;
            EXPECT_TRUE(fs::exists(movie)) << movie;
        }
        const auto saved = files(folder);
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(item.saved));
        for (const auto& name : saved)
            EXPECT_NE(detail.find(name), std::string::npos) << detail;
        if (item.saved > 0)
            EXPECT_NE(detail.find("In " + folder.string() + ": "), std::string::npos) << detail;

        // Each kept one was told, and is not told again.
        toasts.shown.clear();
        recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }, 120s));
        EXPECT_TRUE(toasts.shown.empty()) << ::testing::PrintToString(titles());
        for (const auto& entry : RecordingJournal::entries())
            RecordingJournal::remove(entry.id);
        fs::remove_all(unsaved);
        fs::remove_all(folder);
    }
}

// The moves of the test below, on the small disks "roomy" (8 MB), "full" (1 MB) and the
// unsaved-recordings folder (1 MB).
TEST(RecorderCopy, DISABLED_MovesOntoSmallDisks) {
    const char* roomyName = std::getenv("TDW_SMALL_DISK_0");
    if (roomyName == nullptr)
        GTEST_SKIP();
    const fs::path roomy = roomyName, full = std::getenv("TDW_SMALL_DISK_1");
    const std::string movie(2 << 20, 'm');
    struct Case {
        std::string name;
        fs::path from, to;
        std::string before; // at `to`; empty: nothing
        std::errc error;
    };
    const std::vector<Case> cases{
        {"another file system, full", roomy / "a.mov", full / "a.mov", "", std::errc::no_space_on_device},
        {"another file system, a file there", roomy / "b.mov", full / "b.mov", "theirs",
         std::errc::file_exists},
        {"the same file system, a file there", roomy / "c.mov", roomy / "theirs.mov", "theirs",
         std::errc::file_exists},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        testsupport::writeText(item.from, movie);
        if (!item.before.empty())
            testsupport::writeText(item.to, item.before);
        try {
            RecordingFiles::moveFile(item.from, item.to);
            ADD_FAILURE() << "moved";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), item.error) << error.what();
        }
        EXPECT_EQ(contentOf(item.from), movie);
        if (item.before.empty())
            EXPECT_FALSE(fs::exists(item.to));
        else
            EXPECT_EQ(contentOf(item.to), item.before);
        fs::remove(item.from);
        fs::remove(item.to);
    }
    // A movie that can't be kept in the full unsaved-recordings folder stays where it is, whole,
    // and leaves nothing there.
    const fs::path raw = roomy / ".recording-left.mov";
    testsupport::writeText(raw, movie);
    EXPECT_EQ(RecordingFiles::keepUnsaved(raw, "Screen Recording Phone", ".mov"), raw);
    EXPECT_EQ(contentOf(raw), movie);
    EXPECT_TRUE(fs::is_empty(RecordingFiles::unsavedFolder()));
}

TEST_F(Recorder, AMoveOntoAFullDiskOrOntoAFileLeavesBothWhole) {
    if (const auto why = smallDisksUnavailable())
        GTEST_SKIP() << *why;
    const auto run =
        runOnSmallDisks({"RecorderCopy.DISABLED_MovesOntoSmallDisks"},
                        {{home.path() / "roomy", 8},
                         {home.path() / "full", 1},
                         {home.path() / "Library/Application Support/Skiffmoor/Unsaved Recordings", 1}},
                        {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->code, 0) << run->output;
    EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
}

TEST_F(Recorder, TwoStartsAtOnceSaveEachInterruptedRecordingOnce) {
    const fs::path temporary = home.path() / "tmp";
    int saved = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Recordings of a copy that crashed: their movies finished, their owner gone.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(journalFinishedRecordingOfACrashedCopy(temporary));
        }
        toasts.shown.clear();
        auto first = recorder.recoverInterrupted();
        auto second = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return first.isDone() && second.isDone(); }, 120s));
        saved += 3;
        EXPECT_EQ(files(folder).size(), static_cast<std::size_t>(saved))
            << ::testing::PrintToString(titles());
        // Each start tells what it saved in one notice; together they count each movie once.
        ASSERT_FALSE(toasts.shown.empty());
        std::size_t told = 0;
        for (const auto& toast : toasts.shown) {
            if (toast.title == "Saved an interrupted recording")
                ++told;
            else if (toast.title.starts_with("Saved ") && toast.title.ends_with(" interrupted recordings"))
                told += std::stoul(toast.title.substr(6));
            else
                ADD_FAILURE() << toast.title;
        }
        EXPECT_EQ(told, 3u) << ::testing::PrintToString(titles());
        EXPECT_FALSE(fs::exists(RecordingJournal::file()));
        EXPECT_TRUE(files(temporary).empty()) << ::testing::PrintToString(files(temporary));
    }
}

TEST_F(Recorder, AnotherUsersFilesInTheTemporaryFolderAreLeftAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's files";
    constexpr uid_t otherUser = 65534;
    const fs::path temporary = home.path() / "tmp";
    const std::string movie = ".recording-" + platform::makeUUID(),
                      rebuild = "salvage-" + platform::makeUUID();
    writeFinishedMovie(temporary / (movie + ".mov"));
    std::ofstream(temporary / (movie + ".log")) << "Recording started\n";
    std::ofstream(temporary / (rebuild + ".mov")) << "theirs";
    std::ofstream(temporary / (rebuild + ".log")) << "theirs";
    // A movie its recorder never finished, with pictures in its media data.
    const fs::path broken = temporary / (".recording-" + platform::makeUUID() + ".mov");
    testsupport::writeText(broken, damagedmovies::unfinishedMovie({damagedmovies::junkPicture()}));
    ASSERT_EQ(MovieSalvage::hasPictureData(broken).found, MovieSalvage::PictureData::Found::some);
    std::map<fs::path, std::string> before;
    for (const auto& name : files(temporary)) {
        ASSERT_EQ(::chown((temporary / name).c_str(), otherUser, otherUser), 0) << name;
        before[temporary / name] = contentOf(temporary / name);
    }
    // Not this user's: no rebuild reads it, and it holds none of this user's pictures.
    EXPECT_EQ(MovieSalvage::hasPictureData(broken).found, MovieSalvage::PictureData::Found::none);
    auto recovery = recorder.recoverInterrupted();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
    for (const auto& [file, content] : before) {
        EXPECT_EQ(contentOf(file), content) << file;
        struct stat status {};
        EXPECT_TRUE(::stat(file.c_str(), &status) == 0 && status.st_uid == otherUser) << file;
    }
    EXPECT_TRUE(files(folder).empty()) << ::testing::PrintToString(files(folder));
    EXPECT_EQ(titles(), std::vector<std::string>{});
}

TEST_F(Recorder, NothingIsWrittenIntoAnotherUsersFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's folder";
    constexpr uid_t otherUser = 65534;
    const fs::path library = home.path() / "Library";
    const fs::path theirs = home.path() / "Theirs";
    struct Case {
        std::string name;
        fs::path link; // made a link to their folder
    };
    const std::vector<Case> cases{
        {"Application Support", library / "Application Support"},
        {"the recorder's own folder", library / "Application Support" / "Skiffmoor"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(library);
        fs::remove_all(theirs);
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), otherUser, otherUser), 0);
        fs::create_directories(item.link.parent_path());
        fs::create_directory_symlink(theirs, item.link);

        RecordingJournal::Entry entry;
        entry.id = platform::makeUUID();
        entry.cleanedStatusBar = true;
        EXPECT_FALSE(RecordingJournal::put(entry));
        EXPECT_EQ(RecordingJournal::owner(), "");
        EXPECT_TRUE(RecordingJournal::entries().empty());
        const fs::path movie = home.path() / "tmp" / (".recording-" + platform::makeUUID() + ".mov");
        std::ofstream(movie) << "movie";
        EXPECT_EQ(RecordingFiles::keepUnsaved(movie, "Screen Recording Phone", ".mov"), movie);
        auto recovery = recorder.recoverInterrupted();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recovery.isDone(); }));
        std::vector<std::string> written;
        for (const auto& file : fs::recursive_directory_iterator(theirs))
            written.push_back(file.path().string());
        EXPECT_EQ(written, std::vector<std::string>{});
        fs::remove(movie);
    }
    fs::remove_all(library);
}

TEST(ScreenRecorderText, ElapsedTextAndArguments) {
    const std::vector<std::pair<double, std::string>> times{
        {7, "0:07"}, {725, "12:05"}, {59.9, "0:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(ScreenRecorder::elapsedText(seconds), text) << seconds;
    EXPECT_EQ(ScreenRecorder::recordingArguments("U", false, std::nullopt, "/t/a.mov"),
              (std::vector<std::string>{"simctl", "io", "U", "recordVideo", "--codec=h264",
                                        "--display=primary", "--force", "/t/a.mov"}));
    EXPECT_EQ(ScreenRecorder::recordingArguments("D", true, "internal", "/t/a.mp4"),
              (std::vector<std::string>{"devicectl", "device", "capture", "screen-record", "--device", "D",
                                        "--destination", "/t/a.mp4", "--codec", "h264", "-q"}));
}

TEST(ScreenRecorderText, LastLogLine) {
    testsupport::TemporaryHome home;
    const auto log = home.path() / "r.log";
    EXPECT_FALSE(ScreenRecorder::lastLogLine(log));
    std::ofstream(log) << "first\r\n  second line \t\n\u2028 \t \f";
    EXPECT_EQ(ScreenRecorder::lastLogLine(log), "second line");
}

} // namespace
