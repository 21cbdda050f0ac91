#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <QProcess>

extern "C" {
#include <libavutil/log.h>
}

#include "app/capture/FramedVideo.h"
#include "app/capture/MovieReader.h"
#include "platform/system/WorkerThreads.h"
#include "tests/capture/FrameFixture.h"

namespace {

namespace fs = std::filesystem;

// Runs ffmpeg or ffprobe; answers its standard output, or "failed: <its errors>".
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return "failed: " + process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

// An H.264 movie of a plain red picture at 30 frames a second, one second long unless `seconds`
// says otherwise; `extra` goes before the output (metadata, other sources). `filters` follow the
// picture's source (say, to set the pictures' times).
fs::path makeMovie(const fs::path& file, QSize size, QStringList extra = {}, double seconds = 1,
                   const QString& filters = {}) {
    QStringList arguments{
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QString("color=c=0xC81E28:s=%1x%2:r=30:d=%3").arg(size.width()).arg(size.height()).arg(seconds) +
            (filters.isEmpty() ? "" : "," + filters),
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv444p"};
    arguments << extra << QString::fromStdString(file.string());
    EXPECT_EQ(run("ffmpeg", arguments), "");
    return file;
}

// What ffprobe says of a movie's container and first video track, one key=value a line.
std::map<std::string, std::string> probe(const fs::path& file) {
    const auto text = run(
        "ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "format=duration:format_tags=major_brand:stream=codec_name,codec_tag_string,profile,pix_fmt,width,"
         "height,nb_read_frames",
         "-of", "default=nw=1", QString::fromStdString(file.string())});
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals).substr(
                line.rfind(':', equals) == std::string::npos ? 0 : line.rfind(':', equals) + 1)] =
                line.substr(equals + 1);
    return values;
}

// The first picture as ffmpeg decodes it, with its alpha.
QImage firstFrame(const fs::path& movie) {
    const fs::path png = fs::path(movie).replace_extension("first.png");
    EXPECT_EQ(run("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(movie.string()), "-frames:v",
                             "1", "-pix_fmt", "rgba", QString::fromStdString(png.string())}),
              "");
    return QImage(QString::fromStdString(png.string()));
}

// A big-endian number of `size` bytes at `at` of `bytes`.
std::uint32_t number(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// The movie's first sample description (the first entry of moov/trak/mdia/minf/stbl/stsd), read
// from its boxes; empty when there is none.
std::string sampleDescription(const fs::path& movie) {
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::set<std::string> containers{"moov", "trak", "mdia", "minf", "stbl"};
    std::function<std::string(std::size_t, std::size_t)> search = [&](std::size_t from, std::size_t to) {
        while (from + 8 <= to) {
            const std::size_t size = number(bytes, from, 4);
            const std::string type = bytes.substr(from + 4, 4);
            if (size < 8 || from + size > to)
                return std::string();
            // Version and flags and the entry count, then the first entry.
            if (type == "stsd" && size >= 24 && number(bytes, from + 16, 4) <= size - 16)
                return bytes.substr(from + 16, number(bytes, from + 16, 4));
            if (containers.count(type))
                if (auto found = search(from + 8, from + size); !found.empty())
                    return found;
            from += size;
        }
        return std::string();
    };
    return search(0, bytes.size());
}

// The pixel depth that the movie's first sample description declares (24: colour alone, 32: with
// alpha); 0 when there is none.
int declaredDepth(const fs::path& movie) {
    const std::string entry = sampleDescription(movie);
    // The entry's 8-byte header and 74 bytes of the video sample description before the depth.
    return entry.size() >= 8 + 74 + 2 ? static_cast<int>(number(entry, 8 + 74, 2)) : 0;
}

// The colours the movie's first sample description states ('colr' of kind "nclc": primaries,
// transfer and matrix, by their numbers in H.273), as "primaries/transfer/matrix"; empty when it
// states none.
std::string statedColours(const fs::path& movie) {
    const std::string entry = sampleDescription(movie);
    const auto at = entry.find("colrnclc");
    if (at == std::string::npos || at + 8 + 6 > entry.size())
        return "";
    return std::to_string(number(entry, at + 8, 2)) + "/" + std::to_string(number(entry, at + 10, 2)) + "/" +
           std::to_string(number(entry, at + 12, 2));
}

bool isRed(const QColor& color) {
    return color.alpha() == 255 && color.red() > 180 && color.green() < 60 && color.blue() < 70;
}

class FramedVideoTest : public framefixture::FrameFixture {
protected:
    fs::path output = home.path() / "framed.mov";
};

TEST_F(FramedVideoTest, PortraitRecordingIsMaskedPlacedAndWrittenAsProResWithAlpha) {
    // A button on top of the screen proves the upper layer lies over the video.
    writeChrome(R"({"images": {"composite": "Body",
                     "sizing": {"leftWidth": 20, "rightWidth": 20, "topHeight": 30, "bottomHeight": 30},
                     "devicePadding": {"left": 10, "right": 10, "top": 10, "bottom": 10}},
                    "inputs": [{"image": "Button", "onTop": true, "anchor": "top",
                                "offsets": {"normal": {"x": 30, "y": 50}}}]})");
    framefixture::writePDF(resources / "Button.pdf", {10, 10},
                           [](QPainter& p) { p.fillRect(QRectF(0, 0, 10, 10), Qt::blue); });
    const auto video = makeMovie(home.path() / "raw.mov", {60, 120});
    std::ofstream(output) << "an older movie";

    FramedVideo::compose(video, screen, output);

    const auto source = probe(video);
    const auto framed = probe(output);
    EXPECT_EQ(framed.at("major_brand"), "qt  ");
    EXPECT_EQ(framed.at("codec_name"), "prores");
    EXPECT_EQ(framed.at("profile"), "4444");
    EXPECT_EQ(framed.at("codec_tag_string"), "ap4h");
    EXPECT_EQ(framed.at("pix_fmt").rfind("yuva444p", 0), 0u) << framed.at("pix_fmt");
    EXPECT_EQ(declaredDepth(output), 32); // players and editors keep the alpha they are told of
    EXPECT_EQ(framed.at("width") + "x" + framed.at("height"), "180x280"); // the canvas × scale 2
    EXPECT_EQ(framed.at("nb_read_frames"), source.at("nb_read_frames"));
    EXPECT_EQ(framed.at("nb_read_frames"), "30");
    EXPECT_NEAR(std::stod(framed.at("duration")), std::stod(source.at("duration")), 0.001);

    const QImage first = firstFrame(output);
    ASSERT_EQ(first.size(), QSize(180, 280));
    EXPECT_EQ(first.pixelColor(5, 5).alpha(), 0);        // padding stays transparent
    EXPECT_NEAR(first.pixelColor(40, 40).red(), 128, 3); // bezel
    EXPECT_EQ(first.pixelColor(40, 40).alpha(), 255);    //
    EXPECT_TRUE(isRed(first.pixelColor(90, 140)))
        << first.pixelColor(90, 140).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(first.pixelColor(62, 82).alpha(), 0); // on the screen, outside its mask
    EXPECT_LT(first.pixelColor(90, 110).red(), 20); // the button over the video
    EXPECT_GT(first.pixelColor(90, 110).blue(), 230);

    // The thumbnail's player reads it with its transparency too.
    const auto played = MovieReader::firstFrame(output);
    ASSERT_TRUE(played);
    ASSERT_EQ(played->size(), QSize(180, 280));
    EXPECT_EQ(played->pixelColor(5, 5).alpha(), 0);
    EXPECT_TRUE(isRed(played->pixelColor(90, 140)));
    EXPECT_EQ(played->pixelColor(62, 82).alpha(), 0);
}

TEST_F(FramedVideoTest, LandscapeRecordingIsTurnedIntoTheArtAndBack) {
    const auto video = makeMovie(home.path() / "landscape.mov", {120, 60});
    FramedVideo::compose(video, screen, output);
    const auto framed = probe(output);
    EXPECT_EQ(framed.at("width") + "x" + framed.at("height"), "280x180"); // the device on its side
    EXPECT_EQ(framed.at("nb_read_frames"), "30");
    const QImage first = firstFrame(output);
    ASSERT_EQ(first.size(), QSize(280, 180));
    EXPECT_EQ(first.pixelColor(2, 2).alpha(), 0);
    EXPECT_TRUE(isRed(first.pixelColor(140, 90)));
    EXPECT_EQ(first.pixelColor(80 + 1, 60 + 1).alpha(), 0); // the mask's cut, turned with the screen
    EXPECT_EQ(first.pixelColor(80 + 21, 60 + 1).alpha(), 255);
}

// The times of a movie's pictures as ffmpeg decodes them, in seconds.
std::vector<double> pictureTimes(const fs::path& movie) {
    std::istringstream lines(run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "frame=best_effort_timestamp_time", "-of", "csv=p=0",
                                             QString::fromStdString(movie.string())}));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::stod(line));
    return times;
}

// Sizes whose rows libswscale does not fill in whole vectors (60 and 1338 pixels), an iPad's,
// movies stored on their side with a display matrix, and a variable frame rate with reordered
// pictures in a container that stores no durations: every picture is read whole and framed at
// its time, and the framed movie ends where its last picture does. Run with the allocator's checks
// on, a write past any picture's buffer aborts here.
TEST_F(FramedVideoTest, MoviesOfAnySizeAndTurnAreReadAndFramed) {
    struct Case {
        QSize stored;
        int rotate; // the turn written into the display matrix
        QSize shown;
        QString times; // a setpts expression in milliseconds; empty: 30 pictures a second
        int pictures = 3;
        double end = 0.1; // where the framed movie ends, in seconds
    };
    const std::vector<Case> cases{
        {{60, 120}, 0, {60, 120}},
        {{1338, 2730}, 0, {1338, 2730}},
        {{1640, 2360}, 0, {1640, 2360}},
        {{120, 60}, 90, {60, 120}},
        {{120, 60}, 270, {60, 120}},
        // At 0, 45, 66, 99, 144 and 165 ms: the last picture, which has no duration, lasts as long
        // as the one before it.
        {{60, 120}, 0, {60, 120}, "N*33+if(eq(mod(N\\,3)\\,1)\\,12\\,0)", 6, 0.186},
    };
    for (const auto& item : cases) {
        const auto name = QString("%1x%2-%3%4")
                              .arg(item.stored.width())
                              .arg(item.stored.height())
                              .arg(item.rotate)
                              .arg(item.times.isEmpty() ? "" : "-uneven");
        SCOPED_TRACE(name.toStdString());
        // 4:2:0 as the recorders write it: its conversion writes in the widest vectors.
        QStringList encoding{"-pix_fmt", "yuv420p"};
        if (!item.times.isEmpty())
            // Into Matroska, which stores times but no durations (none at this uneven rate), with two
            // B-pictures at a time.
            encoding << QStringList{"-fps_mode", "passthrough",  "-enc_time_base",
                                    "1:1000",    "-x264-params", "bframes=2:b-adapt=0"};
        fs::path video =
            makeMovie(home.path() / (name.toStdString() + (item.times.isEmpty() ? ".mov" : ".mkv")),
                      item.stored, encoding, item.pictures / 30.0,
                      item.times.isEmpty() ? QString() : "settb=1/1000,setpts=" + item.times);
        if (item.rotate) {
            // The turn goes into the track's display matrix as the movie is copied.
            const auto turned = home.path() / (name.toStdString() + "-turned.mov");
            ASSERT_EQ(run("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(video.string()), "-c",
                                     "copy", "-metadata:s:v:0", QString("rotate=%1").arg(item.rotate),
                                     QString::fromStdString(turned.string())}),
                      "");
            video = turned;
        }
        MovieReader reader(video);
        EXPECT_EQ(reader.displayedSize(), item.shown);
        int pictures = 0;
        while (auto frame = reader.next()) {
            ++pictures;
            ASSERT_EQ(frame->image.size(), item.shown);
            EXPECT_TRUE(isRed(frame->image.pixelColor(item.shown.width() - 1, item.shown.height() - 1)));
        }
        EXPECT_EQ(pictures, item.pictures);
        // Scaled on the way, to a size of another row length.
        MovieReader scaling(video);
        const auto scaled = scaling.next(QSize(61, 122));
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->image.size(), QSize(61, 122));

        FramedVideo::compose(video, screen, output);
        const auto framed = probe(output);
        EXPECT_EQ(framed.at("nb_read_frames"), std::to_string(item.pictures));
        const auto times = pictureTimes(video);
        ASSERT_EQ(times.size(), static_cast<std::size_t>(item.pictures));
        EXPECT_EQ(pictureTimes(output), times);
        EXPECT_NEAR(std::stod(framed.at("duration")), item.end, 0.0005);
        const QImage first = firstFrame(output);
        EXPECT_EQ(first.pixelColor(1, 1).alpha(), 0);
        EXPECT_TRUE(isRed(first.pixelColor(first.width() / 2, first.height() / 2)));
    }
}

// Pictures are painted on several threads onto canvases used again: every picture comes out in
// its place and order, with its own brightness, and the colours of a 4:2:0 movie stay on their
// side of an edge between two columns.
TEST_F(FramedVideoTest, EveryPictureKeepsItsOrderAndColours) {
    constexpr int pictures = 12;
    const auto video = home.path() / "steps.mov";
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=black:s=60x120:r=30:d=0.4,format=yuv420p,"
                             "geq=lum='40+N*12':cb='if(lt(X,15),70,190)':cr='if(lt(X,15),200,80)'",
                             "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p",
                             QString::fromStdString(video.string())}),
              "");
    FramedVideo::compose(video, screen, output);
    ASSERT_EQ(probe(output).at("nb_read_frames"), std::to_string(pictures));

    // Both movies' pictures as ffmpeg decodes them.
    const auto pngs = [&](const fs::path& movie, const std::string& name) {
        EXPECT_EQ(
            run("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(movie.string()), "-pix_fmt",
                           "rgba", QString::fromStdString((home.path() / (name + "%02d.png")).string())}),
            "");
        std::vector<QImage> images;
        for (int i = 1; i <= pictures; ++i)
            images.emplace_back(QString::fromStdString(
                (home.path() / (name + QString::asprintf("%02d", i).toStdString() + ".png")).string()));
        return images;
    };
    const auto sources = pngs(video, "source");
    const auto framed = pngs(output, "framed");
    const QPoint screenOrigin(60, 80); // where the fixture's screen lies on the canvas
    for (int i = 0; i < pictures; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(framed[i].size(), QSize(180, 280));
        for (const QPoint at : {QPoint(29, 60), QPoint(30, 60), QPoint(2, 30), QPoint(57, 90)}) {
            const QColor want = sources[i].pixelColor(at);
            const QColor got = framed[i].pixelColor(screenOrigin + at);
            EXPECT_EQ(got.alpha(), 255);
            EXPECT_NEAR(got.red(), want.red(), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(got.green(), want.green(), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(got.blue(), want.blue(), 6) << at.x() << "," << at.y();
        }
    }
    // The two sides differ, and the pictures grow brighter one after the other.
    EXPECT_GT(std::abs(sources[0].pixelColor(29, 60).red() - sources[0].pixelColor(30, 60).red()), 60);
    EXPECT_GT(qGray(sources[pictures - 1].pixelColor(2, 30).rgb()),
              qGray(sources[0].pixelColor(2, 30).rgb()) + 60);
}

// What FFmpeg's libraries log meanwhile, from any thread, for the life of the scope.
class LibraryLog {
public:
    LibraryLog() {
        lines().clear();
        av_log_set_callback(&LibraryLog::collect);
    }
    ~LibraryLog() { av_log_set_callback(av_log_default_callback); }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    // The lines logged so far that contain `text`.
    std::vector<std::string> containing(const std::string& text) const {
        std::lock_guard lock(mutex());
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> logged;
        return logged;
    }
    static void collect(void*, int, const char* format, va_list arguments) {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, arguments);
        std::lock_guard lock(mutex());
        lines().emplace_back(line);
    }
};

// Movies are read and framed with their own colours, whatever range and matrix they are in: full
// range, in a full-range "J" format (as the H.264 decoder gives them) and in a plain format marked
// full range; video range in BT.709 and in BT.601. The framed movie states the matrix its pictures
// are in, so that players read them as ffmpeg reads the source, and libswscale has no deprecated
// format to warn about at each picture.
TEST_F(FramedVideoTest, MoviesKeepTheirColoursQuietly) {
    struct Case {
        const char* name;
        QString toFormat; // the last filters, which bring the picture into its format and range
        QStringList encoding;
        std::string stated; // the framed movie's primaries/transfer/matrix, by their H.273 numbers
    };
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const std::vector<Case> cases{
        {"h264-yuvj420p.mov", "format=yuvj420p", {"-c:v", "libx264", "-pix_fmt", "yuvj420p"}, "6/1/6"},
        {"ffv1-yuv420p-full.mkv",
         "scale=out_range=full,format=yuv420p",
         {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-color_range", "pc"},
         "6/1/6"},
        {"h264-bt709.mov", "format=yuv420p",
         h264 + QStringList{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
         "1/1/1"},
        {"h264-bt601.mov", "format=yuv420p",
         h264 + QStringList{"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
                            "smpte170m"},
         "6/1/6"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto video = home.path() / item.name;
        // Bands of a dark, a light and two strong colours: a range taken for the other moves the
        // first two far from where they are, a matrix taken for another the last two.
        ASSERT_EQ(run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "color=c=0x301810:s=60x120:r=30:d=0.1,"
                                            "drawbox=x=0:y=40:w=60:h=20:color=0xD8E0C8:t=fill,"
                                            "drawbox=x=0:y=60:w=60:h=20:color=0xF01E28:t=fill,"
                                            "drawbox=x=0:y=80:w=60:h=40:color=0x20C0F0:t=fill," +
                                                item.toFormat}
                                    << item.encoding << QString::fromStdString(video.string())),
                  "");
        const QImage source = firstFrame(video); // as ffmpeg decodes it
        ASSERT_EQ(source.size(), QSize(60, 120));
        // ffmpeg gives the dark band back as it was drawn.
        EXPECT_NEAR(source.pixelColor(30, 30).red(), 0x30, 6);

        LibraryLog log;
        MovieReader reader(video);
        const auto read = reader.next();
        ASSERT_TRUE(read);
        FramedVideo::compose(video, screen, output);
        EXPECT_EQ(statedColours(output), item.stated);
        const QImage framed = firstFrame(output);
        ASSERT_EQ(framed.size(), QSize(180, 280));
        const QPoint screenOrigin(60, 80); // where the fixture's screen lies on the canvas
        for (const QPoint at : {QPoint(30, 30), QPoint(30, 50), QPoint(30, 70), QPoint(30, 90)}) {
            const QColor want = source.pixelColor(at);
            for (const auto& [name, got] : {std::pair{"read", read->image.pixelColor(at)},
                                            std::pair{"framed", framed.pixelColor(screenOrigin + at)}}) {
                EXPECT_NEAR(got.red(), want.red(), 4) << name << " " << at.x() << "," << at.y();
                EXPECT_NEAR(got.green(), want.green(), 4) << name << " " << at.x() << "," << at.y();
                EXPECT_NEAR(got.blue(), want.blue(), 4) << name << " " << at.x() << "," << at.y();
            }
        }
        // The frame art is in the movie's matrix too: its grey bezel stays grey.
        const QColor bezel = framed.pixelColor(40, 40);
        EXPECT_NEAR(bezel.red(), 128, 3);
        EXPECT_NEAR(bezel.green(), 128, 3);
        EXPECT_NEAR(bezel.blue(), 128, 3);
        EXPECT_EQ(log.containing("deprecated pixel format"), std::vector<std::string>{});
    }
}

// The nice value of each of this process's threads, by thread id.
std::map<int, int> threadNices() {
    std::map<int, int> nices;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string stat;
        try {
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue; // the thread ended between the listing and the reading
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: the state, 15 more fields, then the nice value.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        nices[std::stoi(task.path().filename().string())] = std::stoi(field);
    }
    return nices;
}

// A tablet's recording is framed on several threads at the workers' lower priority, holding no
// more than the picture budget in pictures however many cores the machine has, and the calling
// thread keeps its priority.
TEST_F(FramedVideoTest, FramingHoldsItsPicturesWithinTheBudgetAtTheWorkersPriority) {
    const auto video = makeMovie(home.path() / "tablet.mov", {1640, 2360}, {"-pix_fmt", "yuv420p"}, 0.2);
    const int callerNice = platform::threadNice();
    for (const unsigned cores : {2u, 12u}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const auto before = threadNices();
        std::set<int> lowered; // threads of the framing seen at the workers' priority
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done) {
                for (const auto& [thread, nice] : threadNices())
                    if (!before.count(thread) && nice == platform::workerNice)
                        lowered.insert(thread);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        FramedVideo::Usage usage;
        EXPECT_NO_THROW(usage = FramedVideo::compose(video, screen, output, cores));
        done = true;
        watcher.join();
        EXPECT_EQ(probe(output).at("nb_read_frames"), "6");
        EXPECT_GT(usage.mostHeld, 0u);
        EXPECT_LE(usage.mostHeld, FramedVideo::pictureBudget);
        EXPECT_LE(usage.workers, static_cast<int>(cores));
        EXPECT_GE(usage.workers, std::min(static_cast<int>(cores), 4));
        // Seen by sampling: a worker that finds no picture left may come and go between two
        // looks on a loaded machine, but the framing's own thread lives through it all, and the
        // workers start from it and share its priority.
        EXPECT_GE(lowered.size(), 1u);
        EXPECT_EQ(platform::threadNice(), callerNice);
    }
}

TEST_F(FramedVideoTest, FailuresNameWhatIsMissing) {
    const auto silent = home.path() / "sound.mov";
    EXPECT_EQ(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t",
                             "0.5", "-c:a", "aac", QString::fromStdString(silent.string())}),
              "");
    try {
        FramedVideo::compose(silent, screen, output);
        ADD_FAILURE() << "a movie without video was framed";
    } catch (const FramedVideo::Failure& failure) {
        EXPECT_EQ(failure.which(), FramedVideo::Failure::Case::noVideo);
    }
    const auto video = makeMovie(home.path() / "raw.mov", {60, 120});
    try {
        FramedVideo::compose(video, DeviceScreen{"internal", 60, 120, 2, std::nullopt, std::nullopt}, output);
        ADD_FAILURE() << "a screen without chrome was framed";
    } catch (const FramedVideo::Failure& failure) {
        EXPECT_EQ(failure.which(), FramedVideo::Failure::Case::noFrame);
    }
    EXPECT_FALSE(fs::exists(output));
    std::ofstream(home.path() / "broken.mov") << "not a movie";
    EXPECT_THROW(FramedVideo::compose(home.path() / "broken.mov", screen, output), MovieReader::Error);
}

} // namespace
