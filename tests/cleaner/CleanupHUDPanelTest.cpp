#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "tests/cleaner/ShownCard.h"
#include "tests/support/TestSupport.h"

namespace {

// The card drawn offscreen through every phase of one job: the button follows the phase, Return
// does nothing while the job runs and hides the card once it has ended.
TEST(CleanupHUDPanelTest, CardFollowsThePhasesAndHidesOnDone) {
    testsupport::ensureApplication();
    CleanupHUD hud;
    CleanupHUDWindow* window = cleanertest::showCard(hud, "Erasing Notes");
    ASSERT_NE(window, nullptr);
    auto* card = window->widget();
    auto* button = card->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);

    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(button->text().toStdString(), "Cleaning…");
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_TRUE(card->isVisible());

    const std::string folder =
        std::getenv("TDW_HUD_PICTURES") != nullptr ? std::getenv("TDW_HUD_PICTURES") : "";
    const std::pair<const char*, CleanupProgress::Phase> phases[] = {
        {"measuring", CleanupProgress::Phase::measuring()},
        {"deleting", CleanupProgress::Phase::deleting(2'500'000, 10'000'000)},
        {"success",
         CleanupProgress::Phase::success("Freed 10 MB on iPhone 15. The app starts fresh on next launch.")},
        {"failure", CleanupProgress::Phase::failure("“Caches” couldn’t be removed: Permission denied.")},
    };
    for (const auto& [name, phase] : phases) {
        hud.update(std::nullopt, phase);
        const QImage picture = card->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        if (!folder.empty())
            picture.save(QString::fromStdString(folder + "/hud-" + name + ".png"));
    }
    EXPECT_EQ(button->text().toStdString(), "Done");
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(hud.progress.title.get(), "Erasing Notes");
}

// Done is the card's default button: once the job has ended, Return or Enter typed into the card
// presses it. The card opens while the job runs, so its disabled button has no focus then.
TEST(CleanupHUDPanelTest, ReturnAndEnterPressDoneOnceTheJobHasEnded) {
    testsupport::ensureApplication();
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        CleanupHUD hud;
        CleanupHUDWindow* window = cleanertest::showCard(hud, "Erasing Notes");
        ASSERT_NE(window, nullptr);
        auto* card = window->widget();
        ASSERT_TRUE(testsupport::spinUntil([&] { return QApplication::activeWindow() == card; }));
        hud.update(std::nullopt, CleanupProgress::Phase::success("Freed 10 MB."));
        // Typed as the window system delivers keys: to the card's window, for its focused widget.
        QTest::keyClick(card->windowHandle(), key);
        EXPECT_FALSE(card->isVisible());
    }
}

// A headline of several lines is drawn whole: the card grows for it.
TEST(CleanupHUDPanelTest, AHeadlineOfSeveralLinesIsNeverCut) {
    testsupport::ensureApplication();
    CleanupHUD hud;
    CleanupHUDWindow* window = nullptr;
    CleanupHUD::setPanelFactory([&](CleanupHUD& owner) {
        auto made = std::make_unique<CleanupHUDWindow>(owner);
        window = made.get();
        return made;
    });
    const QString title =
        QStringLiteral("Erasing Lighthouse’s data, caches and app group containers on three simulators");
    hud.show(title.toStdString());
    CleanupHUD::setPanelFactory(nullptr);
    ASSERT_NE(window, nullptr);
    hud.update(std::nullopt, CleanupProgress::Phase::failure("“Caches” couldn’t be removed."));
    auto* card = window->widget();
    auto* button = card->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    QFont bold = card->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int lines =
        metrics.boundingRect(QRect(0, 0, 240, 100000), Qt::AlignHCenter | Qt::TextWordWrap, title).height() /
        metrics.lineSpacing();
    ASSERT_GE(lines, 2) << "the headline must wrap for this test";

    const QImage picture = card->grab().toImage();
    const double ratio = picture.width() / static_cast<double>(card->width());
    const QColor headline = card->palette().windowText().color();
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               40;
    };
    // Below the mark (92 points from the top of the card's area) and above the button.
    const int top = static_cast<int>((44 + 92) * ratio);
    const int bottom = static_cast<int>(button->geometry().top() * ratio);
    int firstHeadline = -1, lastHeadline = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = static_cast<int>(64 * ratio); x < static_cast<int>((64 + 240) * ratio); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (near(c, headline)) {
                firstHeadline = firstHeadline < 0 ? y : firstHeadline;
                lastHeadline = y;
            }
        }
    ASSERT_GE(firstHeadline, 0) << "no headline drawn";
    EXPECT_GE(lastHeadline - firstHeadline,
              ((lines - 1) * metrics.lineSpacing() + metrics.ascent() * 0.6) * ratio)
        << "the headline's last line is cut";
    EXPECT_LE(lastHeadline, bottom - 16 * ratio) << "no room left for the detail line";
}

} // namespace

namespace {

// The button as Part of the card: a faint capsule with a secondary label while the job runs, the
// accent-filled capsule with a white "Done" once it has ended; the capsule's corners stay clear.
TEST(CleanupHUDPanelTest, DoneIsAnAccentFilledCapsule) {
    testsupport::ensureApplication();
    CleanupHUD hud;
    CleanupHUDWindow* window = cleanertest::showCard(hud, "Cleaning DerivedData");
    ASSERT_NE(window, nullptr);
    auto* card = window->widget();
    auto* button = card->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    const QColor accent = card->palette().highlight().color();
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               30;
    };
    // The fill just inside the capsule's left end, a corner of the button's box, and how many
    // pixels of the label's middle band are much lighter than the fill (a white label on it).
    struct Look {
        QColor fill, corner;
        int lightInk = 0;
    };
    auto look = [&] {
        const QImage picture = card->grab().toImage();
        const double ratio = picture.width() / static_cast<double>(card->width());
        const QRect box = button->geometry();
        const auto at = [&](double x, double y) {
            return picture.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
        };
        Look seen{at(box.left() + 12, box.center().y()), at(box.left() + 1, box.top() + 1)};
        for (int x = box.left() + 28; x < box.right() - 28; ++x)
            for (int y = box.top() + 8; y < box.bottom() - 8; ++y)
                seen.lightInk += at(x, y).lightness() > seen.fill.lightness() + 80 ? 1 : 0;
        return seen;
    };

    const Look running = look();
    EXPECT_FALSE(near(running.fill, accent)) << "the running job's button is already prominent";
    EXPECT_EQ(running.lightInk, 0);

    hud.update(std::nullopt, CleanupProgress::Phase::success("Freed 94 KB."));
    EXPECT_EQ(button->text().toStdString(), "Done");
    ASSERT_TRUE(testsupport::spinUntil([&] { return near(look().fill, accent); }))
        << "Done is not filled with the accent colour";
    const Look done = look();
    EXPECT_FALSE(near(done.corner, accent)) << "the button is a box, not a capsule";
    EXPECT_GT(done.lightInk, 10) << "no white label";
    EXPECT_GE(button->width(), 120);
    EXPECT_GE(button->height(), 32);
    window->orderOut();
}

} // namespace
