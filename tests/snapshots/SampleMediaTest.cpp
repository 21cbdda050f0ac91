// The sample files by their content: photo sizes and alpha, the movie through ffprobe, the
// contact cards' lines; and what the version stamp and a missing file regenerate.
#include <csignal>
#include <fstream>

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include "app/commands/ProcessRunner.h"
#include "app/snapshots/SampleMedia.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readText;
using testsupport::writeText;

// Checks the generated sample media by decoding it instead of relying on file names: images
// through QImage, the video through ffprobe, the contact cards by counting pieces of text. The
// first test makes the full set in an empty temporary home. The second spoils files or the version
// stamp and calls prepare() again to see what is replaced and what is kept. The last makes
// prepare() fail under a file-size limit, then lifts the limit and expects the next call to
// complete the set.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The search resumes one character after each hit, so overlapping hits count too: three CR LF
    // in a row hold two blank-line matches.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is iterated in no particular order, so sorting is what makes the result
    // comparable. Names with a leading dot are included, such as the stamp and partial files.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SampleMedia, MakesTheSevenFilesByTheirContent) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto files = SampleMedia::prepare();
    const auto folder = SampleMedia::folder();
    EXPECT_EQ(files, (std::vector<fs::path>{folder / "Sample Landscape.jpg", folder / "Sample Portrait.jpg",
                                            folder / "Sample Square.jpg", folder / "Sample Panorama.jpg",
                                            folder / "Sample Transparent.png", folder / "Sample Video.mp4",
                                            folder / "Sample Contacts.vcf"}));
    EXPECT_EQ(readText(folder / ".version"), "5");
    // The seven media files and .version make eight.
    EXPECT_EQ(entries(folder).size(), 8u) << "no partial file stays";

    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"Sample Landscape.jpg", 4032, 3024},
                 {"Sample Portrait.jpg", 1170, 2532},
                 {"Sample Square.jpg", 2048, 2048},
                 {"Sample Panorama.jpg", 8000, 2000},
                 {"Sample Transparent.png", 1024, 1024}};
    for (const auto& row : sizes) {
        const QImage image(QString::fromStdString((folder / row.name).string()));
        // Stops at an image that didn't load, as its size and pixels would mean nothing.
        ASSERT_FALSE(image.isNull()) << row.name;
        EXPECT_EQ(image.size(), QSize(row.width, row.height)) << row.name;
        const bool png = std::string(row.name).ends_with(".png");
        EXPECT_EQ(image.hasAlphaChannel(), png) << row.name;
        if (!png)
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255) << row.name;
    }
    const QImage transparent(QString::fromStdString((folder / "Sample Transparent.png").string()));
    EXPECT_EQ(qAlpha(transparent.pixel(5, 5)), 0);       // outside the ellipse
    // The image is 1024 pixels square, so this point lies on the middle column, 212 rows above the
    // center.
    EXPECT_EQ(qAlpha(transparent.pixel(512, 300)), 255); // inside it
    // A PNG file starts with one non-text byte, so its letters begin at index 1.
    EXPECT_EQ(readText(folder / "Sample Transparent.png").substr(1, 3), "PNG");
    EXPECT_EQ(readText(folder / "Sample Square.jpg").substr(0, 3), "\xFF\xD8\xFF");

    // With -count_frames ffprobe decodes the stream, so nb_read_frames is what can really be read
    // and not a number from the header. 90 frames at 30 per second make a video of 3 seconds.
    const auto probe = runProcess("/usr/bin/ffprobe",
                                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of",
                                   "json", (folder / "Sample Video.mp4").string()});
    ASSERT_TRUE(probe);
    const auto stream = nlohmann::json::parse(*probe)["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], 1280);
    EXPECT_EQ(stream["height"], 720);
    // ffprobe writes the rate and the frame count as JSON strings, but width and height as
    // numbers, so the expected types differ.
    EXPECT_EQ(stream["r_frame_rate"], "30/1");
    EXPECT_EQ(stream["nb_read_frames"], "90");

    const auto cards = readText(folder / "Sample Contacts.vcf");
    EXPECT_EQ(cards, SampleMedia::contacts());
    EXPECT_EQ(count(cards, "BEGIN:VCARD\r\n"), 7u);
    EXPECT_EQ(count(cards, "END:VCARD\r\n"), 7u);
    // A bare LF would raise the first count but not the second.
    EXPECT_EQ(count(cards, "\n"), count(cards, "\r\n")) << "every line ends with CR LF";
    EXPECT_EQ(count(cards, "\r\n\r\n"), 0u) << "no blank line";
    EXPECT_TRUE(cards.ends_with("END:VCARD\r\n"));
    // The leading CR LF ties the match to the start of a line. Eight numbers on seven cards mean
    // that at least one card has several, and six addresses below mean that at least one has none.
    EXPECT_EQ(count(cards, "\r\nTEL;"), 8u);
    EXPECT_EQ(count(cards, "\r\nEMAIL;TYPE=INTERNET:"), 6u);
    EXPECT_EQ(count(cards, "\r\nORG:"), 3u);
    // A company's card: all five parts of N are empty, and the same name stands in FN and ORG.
    EXPECT_EQ(count(cards, "\r\nN:;;;;\r\nFN:Harbor Supply\r\nORG:Harbor Supply\r\n"), 1u);
    EXPECT_EQ(count(cards, "TEL;TYPE=WORK:+34 555 "), 1u);
}

TEST(SampleMedia, TheStampAndMissingFilesDecideWhatIsMadeAgain) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto folder = SampleMedia::folder();
    const auto files = SampleMedia::prepare();

    // Only the missing file is made again; the others are not looked at.
    for (const auto& file : files)
        writeText(file, "kept");
    fs::remove(folder / "Sample Square.jpg");
    SampleMedia::prepare();
    // The size proves that a real image was made, while the files beside it still hold plain text
    // that no image reader would accept.
    EXPECT_EQ(QImage(QString::fromStdString((folder / "Sample Square.jpg").string())).size(),
              QSize(2048, 2048));
    EXPECT_EQ(readText(folder / "Sample Portrait.jpg"), "kept");
    EXPECT_EQ(readText(folder / "Sample Video.mp4"), "kept");

    // A stamp other than exactly "5" (here with a line end), or none, clears the folder, left-over
    // partial files included.
    for (const std::optional<std::string>& stamp :
         {std::optional<std::string>("5\n"), std::optional<std::string>()}) {
        for (const auto& file : files)
            writeText(file, "stale");
        // The name isn't among the seven, so only clearing the whole folder gets rid of it.
        writeText(folder / ".partial-1234.mp4", "cut short");
        if (stamp)
            writeText(folder / ".version", *stamp);
        else
            fs::remove(folder / ".version");
        SampleMedia::prepare();
        EXPECT_EQ(readText(folder / ".version"), "5");
        EXPECT_FALSE(fs::exists(folder / ".partial-1234.mp4"));
        for (const auto& file : files)
            EXPECT_NE(readText(file), "stale") << file;
        EXPECT_EQ(entries(folder).size(), 8u);
    }
}

TEST(SampleMedia, AFileCutShortIsNeverKept) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    // A file-size limit cuts every write short past 64 KB (EFBIG instead of the signal).
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit drops, to 65,536 bytes. The hard limit stays, so the process may raise
    // the soft one again afterwards.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept in a flag and checked once the limit and the signal handler are back,
    // because both apply to the whole process and would affect whatever runs next.
    bool threw = false;
    try {
        SampleMedia::prepare();
    } catch (const std::exception&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(threw);
    // The stamp is in place before the media is finished and is small enough for the limit. No
    // media file remains, neither cut short under its own name nor as a partial one.
    EXPECT_EQ(entries(SampleMedia::folder()), std::vector<std::string>{".version"});

    // The next call makes what is missing.
    EXPECT_EQ(SampleMedia::prepare().size(), 7u);
    // As the stamp was already valid, this call only had to fill in the missing files.
    EXPECT_EQ(entries(SampleMedia::folder()).size(), 8u);
}
