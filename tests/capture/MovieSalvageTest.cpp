#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>

#include "app/capture/MovieSalvage.h"
#include "app/capture/ScreenRecorder.h"
#include "tests/capture/DamagedMovies.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Found = MovieSalvage::PictureData::Found;

// Runs `body` in a child process; answers its exit status, or -1 when it had not ended after
// `timeout` (it is killed then) or was killed.
int inChild(const std::function<int()>& body, std::chrono::seconds timeout) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A short H.264 movie without reordered pictures, as the recorder makes them.
fs::path referenceMovie(const fs::path& file) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xC81E28:s=64x64:r=30:d=0.3", "-c:v",
                  "libx264", "-bf", "0", "-pix_fmt", "yuv420p", QString::fromStdString(file.string())});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return file;
}

TEST(MovieSalvage, DamagedMoviesEndAtOnceWithNothingToSave) {
    testsupport::TemporaryHome home;
    const auto reference = referenceMovie(home.path() / "reference.mov");
    ASSERT_TRUE(ScreenRecorder::isFinishedMovie(reference));
    for (const auto& movie : damagedmovies::movies()) {
        SCOPED_TRACE(movie.name);
        const auto broken = home.path() / "tmp" / "broken.mov";
        const auto output = home.path() / "tmp" / "rebuilt.mov";
        std::ofstream(broken, std::ios::binary | std::ios::trunc) << movie.bytes;
        // In a child of its own, so that a walk that never ends fails here instead of holding the
        // test program.
        const int status = inChild(
            [&] {
                if (ScreenRecorder::isFinishedMovie(broken))
                    return 1;
                if (MovieSalvage::rebuild(broken, reference, output))
                    return 2;
                if (fs::exists(output))
                    return 3;
                return MovieSalvage::hasPictureData(broken).found == Found::some ? 4 : 0;
            },
            60s);
        EXPECT_EQ(status, 0)
            << "-1: it did not end; 1: taken as finished; 2: rebuilt; 3: output left; 4: taken as pictures";
    }
}

using damagedmovies::bigEndian;

// A box of `type` around `body`, its length stated.
std::string sized(const std::string& type, const std::string& body) {
    return damagedmovies::box(static_cast<std::uint32_t>(8 + body.size()), type, body);
}

// A video sample entry of `format` holding `records` (an avcC or hvcC box, or none).
std::string videoEntry(const std::string& format, const std::string& records) {
    // Six reserved bytes and the data reference, then 70 bytes of the video entry's own fields.
    return sized(format, std::string(6, '\0') + bigEndian(1, 2) + std::string(70, '\0') + records);
}

// An H.264 decoder configuration whose units have `lengthSize`-byte lengths, no parameter sets.
std::string avcC(int lengthSize = 4) {
    return sized("avcC", std::string("\x01\x42\x00\x1e", 4) + static_cast<char>(0xfc | (lengthSize - 1)) +
                             std::string("\xe0\x00", 2));
}

// An HEVC decoder configuration with four-byte unit lengths, no parameter sets.
std::string hvcC() {
    return sized("hvcC", "\x01" + std::string(20, '\0') + "\x0f" + std::string(1, '\0'));
}

// A movie's index whose one track's sample description holds `entry`, then the time-to-sample
// table, as recorders write them.
std::string movieIndex(const std::string& entry) {
    const std::string stbl = sized("stbl", sized("stsd", bigEndian(0, 4) + bigEndian(1, 4) + entry) +
                                               sized("stts", bigEndian(0, 8)));
    return sized("moov", sized("trak", sized("mdia", sized("minf", stbl))));
}

// Units, each after its `lengthSize`-byte length.
std::string units(const std::vector<std::string>& pieces, int lengthSize = 4) {
    std::string bytes;
    for (const auto& piece : pieces)
        bytes += bigEndian(piece.size(), lengthSize) + piece;
    return bytes;
}

// Units of H.264 and HEVC: parameter sets, supplemental information and slices, each whole.
namespace unit {
const std::string sei("\x06\x05\x08"
                      "12345678\x80",
                      12);
const std::string sps("\x67\x42\x00\x1e\xab", 5);
const std::string pps("\x68\xce\x38\x80", 4);
const std::string slice("\x65\x88\x84\x00\x33", 5);
const std::string hevcVPS("\x40\x01\x0c\x01\xff", 5);
const std::string hevcSPS("\x42\x01\x01\x01", 4);
const std::string hevcPPS("\x44\x01\xc1\x72", 4);
const std::string hevcSEI("\x4e\x01\x05\x04", 4);
const std::string hevcSlice("\x26\x01\xaf\x09\x40", 5);
} // namespace unit

// The bytes of a movie that ffmpeg records with `options` into `file` (its container by its
// extension).
std::string recording(const fs::path& file, const QStringList& options) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=30:d=0.3"}
                               << options
                               << QStringList{"-pix_fmt", "yuv420p", QString::fromStdString(file.string())});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A movie that ffmpeg records with its index first, cut `into` bytes after the start of its
// `unit`-th unit (from 0): what a recorder that writes its index first leaves when it is killed.
std::string cutRecording(const fs::path& file, const QStringList& codec, int unit, std::uint64_t into) {
    const std::string bytes = recording(file, QStringList(codec) << "-movflags"
                                                                 << "+faststart");
    const auto number = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes.at(at))) << 24 |
               static_cast<std::size_t>(static_cast<std::uint8_t>(bytes.at(at + 1))) << 16 |
               static_cast<std::size_t>(static_cast<std::uint8_t>(bytes.at(at + 2))) << 8 |
               static_cast<std::uint8_t>(bytes.at(at + 3));
    };
    std::size_t at = bytes.rfind("mdat") + 4;
    for (int i = 0; i < unit; ++i)
        at += 4 + number(at);
    return bytes.substr(0, at + into);
}

// The check that a killed recorder's movie holds a picture reads its units as the codec of its
// own index describes them, or as the recorders write them when it has none: units that would be
// slices in the other codec, parameter sets and supplemental information are no picture. A codec
// it does not know, an index or boxes it cannot follow and a file it cannot open leave it unable
// to tell, which is never "no picture". The walk of the index, however its boxes lie, ends.
TEST(MovieSalvage, TheWholePictureCheckKnowsTheMoviesCodec) {
    testsupport::TemporaryHome home;
    using damagedmovies::box;
    using damagedmovies::fileType;
    const std::string h264Index = movieIndex(videoEntry("avc1", avcC()));
    const std::string hevcIndex = movieIndex(videoEntry("hvc1", hvcC()));
    const std::string mediaData = box(0, "mdat"); // still being written
    const QStringList x264{"-c:v", "libx264", "-bf", "0"};
    const QStringList x265{"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"};
    struct Case {
        std::string name;
        std::string bytes;
        Found found;
        std::string why = {}; // of what cannot be told
    };
    const std::vector<Case> cases{
        {"no index, H.264 information only", damagedmovies::unfinishedMovie({unit::sei}), Found::none},
        {"no index, H.264 parameter sets, information and a slice",
         damagedmovies::unfinishedMovie({unit::sps, unit::pps, unit::sei, unit::slice}), Found::some},
        {"H.264 recorded, its index first, cut inside its first slice",
         cutRecording(home.path() / "x264.mov", x264, 1, 12), Found::none},
        {"H.264 recorded, its index first, its first picture whole",
         cutRecording(home.path() / "x264.mov", x264, 2, 0), Found::some},
        {"HEVC recorded, its index first, its first picture whole",
         cutRecording(home.path() / "x265.mov", x265, 1, 2), Found::some},
        {"HEVC index, parameter sets and information only",
         fileType + hevcIndex + mediaData +
             units({unit::hevcVPS, unit::hevcSPS, unit::hevcPPS, unit::hevcSEI}),
         Found::none},
        {"HEVC index, an H.264 slice", fileType + hevcIndex + mediaData + units({unit::slice}), Found::none},
        {"H.264 index, an HEVC slice", fileType + h264Index + mediaData + units({unit::hevcSlice}),
         Found::none},
        {"index of another codec, an H.264 slice",
         fileType + movieIndex(videoEntry("mp4v", "")) + mediaData + units({unit::slice}), Found::unknown,
         "its pictures are coded as “mp4v”"},
        {"MPEG-4 Part 2 recorded, its index first, cut in its media data",
         cutRecording(home.path() / "mpeg4.mov", {"-c:v", "mpeg4"}, 0, 64), Found::unknown,
         "its pictures are coded as “mp4v”"},
        {"index of another codec, empty media data",
         fileType + movieIndex(videoEntry("mp4v", "")) + mediaData, Found::none},
        {"H.264 index with two-byte lengths, a slice",
         fileType + movieIndex(videoEntry("avc1", avcC(2))) + mediaData + units({unit::sei, unit::slice}, 2),
         Found::some},
        // The index after the media data, cut inside its last table by a kill as it was written.
        {"HEVC index cut short, an H.264 slice",
         fileType + sized("mdat", units({unit::slice})) + hevcIndex.substr(0, hevcIndex.size() - 4),
         Found::none},
        {"index whose sample entry reaches past its description, an H.264 slice",
         fileType + movieIndex(box(4096, "avc1")) + mediaData + units({unit::slice}), Found::unknown,
         "its index can’t be read"},
        {"H.264 sample entry without its decoder record, an H.264 slice",
         fileType + movieIndex(videoEntry("avc1", "")) + mediaData + units({unit::slice}), Found::unknown,
         "its index can’t be read"},
        {"index whose track claims a 64-bit length past the end, an H.264 slice",
         fileType + sized("moov", damagedmovies::wideBox(0 - std::uint64_t{28}, "trak")) + mediaData +
             units({unit::slice}),
         Found::some},
        {"Matroska", recording(home.path() / "x264.mkv", x264), Found::unknown,
         "it isn’t laid out as a QuickTime or MPEG-4 movie"},
        {"a box that claims more than the file holds", damagedmovies::wrappingMovie(), Found::unknown,
         "it isn’t laid out as a QuickTime or MPEG-4 movie"},
        {"a header cut short at the end", damagedmovies::fileType + bigEndian(1, 4) + "mdat", Found::none},
        {"empty", "", Found::none},
    };
    const auto broken = home.path() / "tmp" / "broken.mov";
    // The answer in a child's exit status: the kind found, and whether the reason is the one expected.
    const auto check = [&](const std::string& why) {
        const auto data = MovieSalvage::hasPictureData(broken);
        return static_cast<int>(data.found) + (data.why == why ? 0 : 8);
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::ofstream(broken, std::ios::binary | std::ios::trunc) << item.bytes;
        // In a child of its own, so that a walk that never ends fails here instead of holding the
        // test program.
        const int status = inChild([&] { return check(item.why); }, 60s);
        EXPECT_EQ(status, static_cast<int>(item.found))
            << "-1: it did not end; 0, 1, 2: none, some, unknown; +8: another reason: "
            << MovieSalvage::hasPictureData(broken).why;
    }

    // A movie that cannot be opened (here: no descriptor left for it) holds what it holds.
    std::ofstream(broken, std::ios::binary | std::ios::trunc)
        << damagedmovies::unfinishedMovie({unit::sps, unit::pps, unit::slice});
    const int status = inChild(
        [&] {
            rlimit none{};
            if (::getrlimit(RLIMIT_NOFILE, &none) != 0)
                return 9;
            none.rlim_cur = 0;
            if (::setrlimit(RLIMIT_NOFILE, &none) != 0)
                return 9;
            return check("it couldn’t be read (Too many open files)");
        },
        60s);
    EXPECT_EQ(status, static_cast<int>(Found::unknown));

    // What a movie without an index is read as is what the recorders are asked for.
    EXPECT_EQ(MovieSalvage::recordedCodec, MovieSalvage::Codec::h264);
    for (const bool physical : {false, true}) {
        std::string arguments;
        for (const auto& argument :
             ScreenRecorder::recordingArguments("UDID", physical, std::nullopt, broken))
            arguments += argument + " ";
        EXPECT_NE(arguments.find("h264"), std::string::npos) << arguments;
    }
}

std::vector<fs::path> salvageFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find("salvage-") != std::string::npos)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Another running copy rebuilds a killed recorder's movie while this one starts and sweeps.
TEST(MovieSalvage, TheStartUpSweepTakesOnlyRebuildsNoOneHolds) {
    testsupport::TemporaryHome home;
    const fs::path temporary = home.path() / "tmp";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        try {
            MovieSalvage::Workspace workspace(temporary, ".mov");
            for (const auto& file : {workspace.reference(), workspace.rebuilt()})
                std::ofstream(file) << "pictures";
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            [[maybe_unused]] const auto ended = ::read(done[0], &byte, 1); // until the test ends
        } catch (...) {
        }
        ::_exit(0);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0)
                return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{other};
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto held = salvageFiles(temporary);
    ASSERT_EQ(held.size(), 3u);

    // What rebuilds left when their program ended: a log no one holds, or none (it goes last).
    const std::string ended = "salvage-0A1B2C3D-0000-4000-8000-000000000001",
                      gone = "salvage-0A1B2C3D-0000-4000-8000-000000000002";
    for (const auto& name : {ended + ".mp4", ended + ".log", ended + "-rebuilt.mp4", gone + "-rebuilt.mov"})
        std::ofstream(temporary / name) << "pictures";

    MovieSalvage::sweep(temporary);
    EXPECT_EQ(salvageFiles(temporary), held);

    // Once that copy ends, however it ends, its rebuild is free to go.
    ::kill(other, SIGKILL);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    reap.pid = -1;
    ::close(ready[0]);
    ::close(done[1]);
    for (const auto& file : held)
        EXPECT_TRUE(fs::exists(file)) << file;
    MovieSalvage::sweep(temporary);
    EXPECT_TRUE(salvageFiles(temporary).empty()) << ::testing::PrintToString(salvageFiles(temporary));
}

} // namespace
