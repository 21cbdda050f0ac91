// Our translucent floating windows on a real X server with jwm and no compositing manager (run
// under scripts/with-xserver): the cleaner's progress card and the screenshot thumbnail are cut
// to what they draw, so the screen shows the window behind them where they draw nothing, never
// black.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "platform/windows/Compositing.h"
#include "tests/cleaner/ShownCard.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const QColor backdropColor(255, 0, 255);

class ShapedWindowsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        ASSERT_FALSE(platform::hasCompositingManager()) << "jwm composites nothing";
        // A magenta window under the others: whatever a window does not cover shows it.
        backdrop = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        backdrop->setStyleSheet("background: #ff00ff");
        backdrop->setAutoFillBackground(true);
        backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
        backdrop->show();
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                return backdrop->isVisible() && screenPixel({4, 4}) == backdropColor;
            },
            15s));
    }

    static QColor screenPixel(QPoint point) {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(point);
    }

    // Waits until the screen shows the backdrop at each of `outside` and something else, not
    // black, at each of `inside` (points of `window`).
    static ::testing::AssertionResult showsShape(QWidget* window, const std::vector<QPoint>& outside,
                                                 const std::vector<QPoint>& inside) {
        const auto seen = [&] {
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            std::string description;
            bool shaped = true;
            for (const QPoint& point : outside) {
                const QColor color = shot.pixelColor(window->geometry().topLeft() + point);
                shaped = shaped && color == backdropColor;
                description += " outside " + color.name().toStdString();
            }
            for (const QPoint& point : inside) {
                const QColor color = shot.pixelColor(window->geometry().topLeft() + point);
                shaped = shaped && color != backdropColor && color.lightness() > 40;
                description += " inside " + color.name().toStdString();
            }
            return std::make_pair(shaped, description);
        };
        if (testsupport::spinUntil([&] { return seen().first; }, 15s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "screen shows" << seen().second;
    }

    // Presents `view` and waits until the thumbnail's `window` has slid into its place in the
    // screen's corner.
    static void presentInCorner(ThumbnailPanel& panel, const ThumbnailView& view, QWidget*& window) {
        panel.present(view);
        window = panel.window();
        ASSERT_NE(window, nullptr);
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint target(visible.right() + 1 - view.panelSize.width() - 9,
                            visible.bottom() + 1 - view.panelSize.height() - 9);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return window->isVisible() && window->pos() == target; }, 15s));
    }

    std::unique_ptr<QWidget> backdrop;
};

TEST_F(ShapedWindowsX11Test, ProgressCardShowsOnlyItsCardAndMark) {
    CleanupHUD hud;
    CleanupHUDWindow* window = cleanertest::showCard(
        hud, "Erasing Lighthouse’s data, caches and app group containers on three simulators");
    ASSERT_NE(window, nullptr);
    hud.update(std::nullopt, CleanupProgress::Phase::deleting(2'500'000, 10'000'000));
    QWidget* card = window->widget();
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->isVisible(); }, 15s));
    const int w = card->width();
    const int h = card->height();
    const QRegion mask = card->windowHandle()->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_TRUE(mask.contains(QPoint(w / 2, 44 + 46))) << "the mark's middle, where it overlaps the card";
    for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    // The margins beside the card and above the mark show the backdrop; the card's middle and the
    // mark inside its ring show the card.
    EXPECT_TRUE(showsShape(card, {{2, 2}, {w - 3, 2}, {2, h / 2}, {w - 3, h - 3}, {w / 2, 20}},
                           {{w / 2, h / 2}, {w / 2, 44 + 18}}));
    hud.dismiss();
}

TEST_F(ShapedWindowsX11Test, ThumbnailShowsOnlyItsRoundedPicture) {
    testsupport::TemporaryHome home;
    ThumbnailPanel panel;
    ThumbnailView view;
    view.picture = QImage(QSize(1170, 2532), QImage::Format_ARGB32);
    view.picture.fill(Qt::darkCyan);
    view.panelSize = ScreenshotThumbnail::panelSize(view.picture.size());
    QWidget* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(presentInCorner(panel, view, window));
    const int w = window->width();
    const int h = window->height();
    const QRegion mask = window->windowHandle()->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(1, h - 2))) << "the margin around the picture";
    EXPECT_FALSE(mask.contains(QPoint(12, 12))) << "the picture's rounded corner";
    // The 11-point margin and the picture's rounded corners show the backdrop.
    EXPECT_TRUE(showsShape(window, {{2, 2}, {2, h - 3}, {w / 2, h - 4}, {12, h - 12}}, {{w / 2, h / 2}}));

    // The pointer over it shows the close button on the picture's corner: both show whole.
    const QPoint middle = window->mapToGlobal(QPoint(w / 2, h / 2));
    QProcess::execute("xdotool",
                      {"mousemove", "--sync", QString::number(middle.x()), QString::number(middle.y())});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return window->windowHandle()->mask().contains(QPoint(w - 11, 2)); }, 15s))
        << "the close button's top";
    EXPECT_TRUE(window->windowHandle()->mask().contains(QPoint(w - 15, 15)))
        << "where it overlaps the picture";
    EXPECT_TRUE(showsShape(window, {{2, 2}}, {{w - 11, 3}, {w - 15, 15}, {w / 2, h / 2}}));
    panel.slideOut();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }, 15s));
}

TEST_F(ShapedWindowsX11Test, ThumbnailOfAFramedScreenshotShowsThroughItsClearCorners) {
    testsupport::TemporaryHome home;
    ThumbnailPanel panel;
    ThumbnailView view;
    // A device in its frame: an opaque rounded body on a clear picture.
    view.picture = QImage(QSize(600, 1200), QImage::Format_ARGB32_Premultiplied);
    view.picture.fill(Qt::transparent);
    {
        QPainter painter(&view.picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::darkCyan);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, 600, 1200), 150, 150);
    }
    view.panelSize = ScreenshotThumbnail::panelSize(view.picture.size());
    QWidget* window = nullptr;
    ASSERT_NO_FATAL_FAILURE(presentInCorner(panel, view, window));
    const int w = window->width();
    const int h = window->height();
    // The body's corners are rounded far more than the picture's 8 points: just inside the
    // picture's corner the picture is clear.
    EXPECT_FALSE(window->windowHandle()->mask().contains(QPoint(w - 14, h - 14)));
    EXPECT_TRUE(
        showsShape(window, {{13, 13}, {13, h - 14}, {w - 14, h - 14}}, {{w / 2, h / 2}, {w / 2, 13}}));
    panel.slideOut();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }, 15s));
}

} // namespace
