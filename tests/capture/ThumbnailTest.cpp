#include <gtest/gtest.h>

#include <fstream>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>

#include "app/capture/LoopingMovie.h"
#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "platform/system/PropertyList.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SurfaceRecorder : public ThumbnailSurface {
public:
    std::vector<ThumbnailView> shown;
    bool visible = false;
    int slideOuts = 0;
    void present(const ThumbnailView& view) override {
        shown.push_back(view);
        visible = true;
    }
    void slideOut() override {
        visible = false;
        ++slideOuts;
    }
    bool isVisible() const override { return visible; }
};

class Thumbnail : public ::testing::Test {
protected:
    testsupport::TemporaryHome home;
    tasks::ManualClock clock;
    tasks::ScopedClock scoped{clock};
    SurfaceRecorder surface;
    testsupport::ToastRecorder toasts;
    ScreenshotThumbnail& thumbnail = ScreenshotThumbnail::shared();

    void SetUp() override {
        testsupport::ensureApplication();
        ScreenshotThumbnail::setSurface(&surface);
        Toasts::setSurface(&toasts);
    }
    void TearDown() override {
        clock.advance(60s); // ends the notices' hide tasks
        ScreenshotThumbnail::setSurface(nullptr);
        Toasts::setSurface(nullptr);
    }
    fs::path picture(const std::string& name, QSize size = {1170, 2532}) {
        fs::create_directories(home.path() / "Desktop");
        const auto file = home.path() / "Desktop" / name;
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        image.save(QString::fromStdString(file.string()), "PNG");
        return file;
    }
    void choose(const std::string& title) {
        for (const auto& entry : thumbnail.makeMenu())
            if (entry.title == title)
                return entry.action();
        FAIL() << "no menu entry " << title;
    }
};

TEST_F(Thumbnail, LeavesAfterItsDurationUnlessHovered) {
    thumbnail.show(picture("a.png"));
    ASSERT_EQ(surface.shown.size(), 1u);
    EXPECT_EQ(surface.shown[0].panelSize, QSize(105, 202));
    EXPECT_EQ(ScreenshotThumbnail::panelSize({100, 50}), QSize(122, 72));
    EXPECT_EQ(thumbnail.duration(), 5.0);
    clock.advance(4900ms);
    EXPECT_TRUE(surface.visible);
    clock.advance(100ms);
    EXPECT_FALSE(surface.visible);

    // Hovering keeps it; leaving restarts the full duration.
    thumbnail.show(picture("b.png"));
    surface.shown.back().onHover(true);
    clock.advance(60s);
    EXPECT_TRUE(surface.visible);
    surface.shown.back().onHover(false);
    clock.advance(4999ms);
    EXPECT_TRUE(surface.visible);
    clock.advance(1ms);
    EXPECT_FALSE(surface.visible);

    // An open menu keeps it too; closing the menu restarts the timer. A refused drag keeps it.
    thumbnail.show(picture("c.png"));
    EXPECT_FALSE(thumbnail.makeMenu().empty());
    clock.advance(30s);
    EXPECT_TRUE(surface.visible);
    surface.shown.back().onDragEnded(false);
    EXPECT_TRUE(surface.visible);
    surface.shown.back().onMenuClosed();
    clock.advance(5s);
    EXPECT_FALSE(surface.visible);
}

TEST_F(Thumbnail, APendingDismissalEndsWithTheClockItWasScheduledOn) {
    {
        tasks::ManualClock other;
        tasks::ScopedClock scopedOther(other);
        thumbnail.show(picture("a.png"));
        EXPECT_EQ(other.pending(), 1u);
    }
    tasks::Clock::setShared(&clock);
    // A timer of the clock now in place that may carry the same id as the ended dismissal.
    bool ran = false;
    clock.schedule(1s, [&] { ran = true; });
    thumbnail.dismiss();
    EXPECT_FALSE(surface.visible);
    clock.advance(1s);
    EXPECT_TRUE(ran) << "the dismissal was cancelled on a clock it was never scheduled on";

    // The next one runs on the clock in place.
    thumbnail.show(picture("b.png"));
    EXPECT_TRUE(thumbnail.isDismissPending());
    clock.advance(5s);
    EXPECT_FALSE(surface.visible);
}

TEST_F(Thumbnail, MoviesStayLongerAndUnreadablePicturesShowNothing) {
    const auto movie = home.path() / "Clip.MOV";
    platform::writeFileAtomically(movie, "not decoded here");
    thumbnail.show(movie, QImage(QSize(40, 80), QImage::Format_ARGB32));
    EXPECT_EQ(thumbnail.duration(), 10.0);
    EXPECT_TRUE(surface.shown.back().isMovie);
    EXPECT_EQ(surface.shown.back().toolTip, "Click to play, drag to use the recording, right-click for more");
    thumbnail.show(movie);
    EXPECT_EQ(surface.shown.size(), 1u);
}

TEST_F(Thumbnail, DeleteMovesTheFileToTheFreedesktopTrash) {
    const auto file = picture("Screenshot Phone.png", {20, 40});
    thumbnail.show(file);
    choose("Delete");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(surface.visible);
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0], (ToastContent{"Screenshot moved to the Trash", std::nullopt, "trash", false}));
    // trash-cli reads the same trash: the entry names the original path.
    QProcess list;
    list.start(QStringLiteral("trash-list"), {});
    ASSERT_TRUE(list.waitForFinished(30000));
    EXPECT_NE(list.readAllStandardOutput().toStdString().find(file.string()), std::string::npos);

    // A second delete of the gone file fails with the reason.
    choose("Delete");
    ASSERT_EQ(toasts.shown.size(), 2u);
    EXPECT_EQ(toasts.shown[1].title, "Couldn’t move the screenshot to the Trash");
    EXPECT_TRUE(toasts.shown[1].failed);
}

TEST_F(Thumbnail, SaveToTheFolderItIsInTakesTheNextFreeName) {
    const auto file = picture("Shot.png", {20, 40});
    thumbnail.show(file);
    choose("Save to Desktop");
    const auto moved = home.path() / "Desktop/Shot 2.png";
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(thumbnail.file(), moved);
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Saved to Desktop", "Shot 2.png", "checkmark.circle", false}));
    choose("Save to Documents"); // no Documents folder: not created, the move fails
    EXPECT_TRUE(toasts.shown.back().failed);
    EXPECT_EQ(toasts.shown.back().title, "Couldn’t save to Documents");
    EXPECT_EQ(thumbnail.file(), moved);
}

TEST(ThumbnailPanel, SlidesInAtTheBottomRightOfTheScreen) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    ThumbnailPanel panel;
    ThumbnailView view;
    view.picture = QImage(QSize(1170, 2532), QImage::Format_ARGB32);
    view.picture.fill(Qt::darkCyan);
    view.panelSize = ScreenshotThumbnail::panelSize(view.picture.size());
    panel.present(view);
    ASSERT_TRUE(panel.window());
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint target(visible.right() + 1 - 105 - 9, visible.bottom() + 1 - 202 - 9);
    EXPECT_TRUE(testsupport::spinUntil([&] { return panel.window()->pos() == target; }));
    EXPECT_EQ(panel.window()->size(), QSize(105, 202));
    EXPECT_TRUE(panel.isVisible());
    panel.slideOut();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !panel.window()->isVisible(); }));
}

// The panel keeps its picture at the size it shows it, never the full-size screenshot or poster
// it was given (tens of megabytes for a framed tablet), and keeps a small one as it is.
TEST(ThumbnailPanel, KeepsOnlyThePictureAtTheSizeItShowsIt) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    ThumbnailPanel panel;
    for (const QSize size : {QSize(1760, 2488), QSize(60, 120)}) {
        ThumbnailView view;
        view.picture = QImage(size, QImage::Format_ARGB32);
        view.picture.fill(Qt::darkCyan);
        view.panelSize = ScreenshotThumbnail::panelSize(view.picture.size());
        panel.present(view);
        ASSERT_TRUE(panel.window());
        // Only the caller holds the large picture's pixels; the small one is shared as it is.
        EXPECT_EQ(view.picture.isDetached(), size.width() > 1000) << size.width();
        const QImage shown = panel.window()->grab().toImage();
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::darkCyan));
        panel.slideOut();
        EXPECT_TRUE(testsupport::spinUntil([&] { return !panel.window()->isVisible(); }));
    }
}

// A half-second red movie of 60 × 120 pixels at 30 frames a second, unless `rate` and `seconds`
// say otherwise.
fs::path redMovie(const fs::path& folder, int rate = 30, double seconds = 0.5) {
    const auto movie = folder / "Screen Recording.mov";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("color=c=red:s=60x120:r=%1:d=%2").arg(rate).arg(seconds), "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(movie.string())});
    ffmpeg.waitForFinished(60000);
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return movie;
}

TEST(LoopingMovie, PlaysAtTheAskedSizeOverAndOver) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    auto player = std::make_unique<LoopingMovie>(redMovie(home.path()), QSize(30, 60));
    int changes = 0;
    QObject::connect(player.get(), &LoopingMovie::frameChanged, [&] { ++changes; });
    // 15 pictures a pass: more than 20 means it started again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->framesShown() > 20; }, std::chrono::seconds(30)));
    EXPECT_EQ(changes, player->framesShown());
    EXPECT_EQ(player->currentFrame().size(), QSize(30, 60));
    EXPECT_GT(player->currentFrame().pixelColor(15, 30).red(), 200);
    player.reset(); // stops and waits for its thread

    // A file that is no movie plays nothing and ends its thread by itself.
    std::ofstream(home.path() / "broken.mov") << "no movie";
    LoopingMovie broken(home.path() / "broken.mov", QSize(30, 60));
    testsupport::drainMainQueue();
    EXPECT_TRUE(broken.currentFrame().isNull());
}

// The last picture of a pass is shown for its whole duration before the next pass starts.
TEST(LoopingMovie, EveryPassLastsAsLongAsTheMovie) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    // Two pictures of a second each.
    LoopingMovie player(redMovie(home.path(), 1, 2), QSize(30, 60));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> shown; // when each picture came, in milliseconds
    QObject::connect(&player, &LoopingMovie::frameChanged, [&] { shown.push_back(clock.elapsed()); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown.size() >= 3; }, std::chrono::seconds(30)));
    // Two seconds from the first pass's first picture to the second's; a second less when the
    // last picture is cut short. Lateness of the first one's hand-over is allowed for.
    EXPECT_GE(shown[2] - shown[0], 1600);
}

TEST(ThumbnailPanel, PlaysARecordingInPlaceOfItsPoster) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    ThumbnailPanel panel;
    ThumbnailView view;
    view.file = redMovie(home.path());
    view.isMovie = true;
    view.picture = QImage(QSize(60, 120), QImage::Format_ARGB32);
    view.picture.fill(Qt::darkCyan); // the poster
    view.panelSize = ScreenshotThumbnail::panelSize(view.picture.size());
    panel.present(view);
    ASSERT_TRUE(panel.window());
    const auto centre = [&] {
        const QImage shown = panel.window()->grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };
    EXPECT_TRUE(testsupport::spinUntil([&] { return centre().red() > 200; }, std::chrono::seconds(30)))
        << centre().name().toStdString();
    panel.slideOut();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !panel.window()->isVisible(); }));
}

} // namespace
