// The guide's scenes drawn offscreen at chosen moments, and what each frame must hold at known
// places; the guide's motion settings read from a stand-in `gsettings`; the menu-bar clock.

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "app/network/Illustrations.h"
#include "app/network/ui/GuideMotion.h"
#include "app/network/ui/IllustrationView.h"
#include "platform/system/Environment.h"
#include "platform/tasks/MainThread.h"
#include "tests/support/TestSupport.h"

using Phase = SetupGuide::Phase;
using Moment = IllustrationView::Moment;

namespace {

// The scene at scale 1, so a pixel is a scene point.
QImage frame(Phase phase, Moment moment) {
    QImage image(400, 250, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    IllustrationView::drawScene(painter, QRectF(0, 0, 400, 250), phase, moment);
    return image;
}
// Keeps a frame beside the test binary for a look.
void keep(const QImage& image, const char* name) {
    image.save(QString::fromStdString((testsupport::toolDirectory().parent_path() / "tests" /
                                       (std::string("illustration-") + name + ".png"))
                                          .string()));
}
Moment at(double t) {
    Moment m;
    m.t = t;
    return m;
}
Moment done(bool verified, double sinceVerified, double t = 0, bool reduceMotion = false) {
    Moment m;
    m.t = t;
    m.profile = *netplan::NetworkProfile::profile("3g");
    m.verified = verified;
    m.sinceVerified = sinceVerified;
    m.reduceMotion = reduceMotion;
    m.clock = QStringLiteral("Wed 16 Dec  17:53");
    return m;
}

bool blue(QRgb c) {
    return qBlue(c) > qRed(c) + 60;
}
bool green(QRgb c) {
    return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 30;
}
bool white(QRgb c) {
    return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
}
int brightness(QRgb c) {
    return qRed(c) + qGreen(c) + qBlue(c);
}
// Pixels in `r` that match.
int count(const QImage& image, QRect r, bool (*match)(QRgb)) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += match(image.pixel(x, y)) ? 1 : 0;
    return n;
}
bool differ(const QImage& a, const QImage& b, QRect r) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
    return false;
}

} // namespace

TEST(IllustrationDrawingTest, TheSettingsWindowsSidebarListsAndTitleBar) {
    testsupport::ensureApplication();
    // T = 3.5: the window is in, the alert gone, nothing scrolled and no sheet.
    const auto image = frame(Phase::approveExtension, at(3.5));
    keep(image, "settings-3.5");
    keep(frame(Phase::approveExtension, at(8.6)), "settings-still");
    keep(frame(Phase::intro, at(10.3)), "intro-still");
    // The selected sidebar row ("General", the fourth) is filled with the accent, beside its label;
    // the row above is not.
    EXPECT_TRUE(blue(image.pixel(108, 147)));
    EXPECT_FALSE(blue(image.pixel(108, 122)));
    // Every sidebar tile carries its white symbol, VPN's and Accessibility's too.
    for (int row = 0; row < 6; ++row)
        EXPECT_GT(count(image, QRect(14, 63 + row * 25 + 3, 13, 13), white), 4) << "sidebar row " << row;
    // The back and forward control: two chevrons inside a capsule outline left of "Login Items".
    EXPECT_GT(count(image, QRect(141, 15, 10, 10), [](QRgb c) { return brightness(c) < 600; }), 3);
    EXPECT_GT(count(image, QRect(165, 15, 11, 10), [](QRgb c) { return brightness(c) < 600; }), 3);
    // List 2's rows end in switched-on switches (accent left of a knob at the right end), and
    // carry a subtitle under their title.
    for (int y : {175, 205}) {
        EXPECT_TRUE(blue(image.pixel(359, y))) << y;
        EXPECT_TRUE(white(image.pixel(372, y))) << y;
        EXPECT_GT(count(image, QRect(166, y + 2, 80, 8), [](QRgb c) { return brightness(c) < 560; }), 20)
            << y;
    }
    // List 1's icons: the calendar's red tile.
    EXPECT_GT(count(image, QRect(145, 68, 15, 15), [](QRgb c) { return qRed(c) > qGreen(c) + 100; }), 40);
}

TEST(IllustrationDrawingTest, ThePointerCastsAShadow) {
    testsupport::ensureApplication();
    // T = 12.5 the pointer stands near `scrollSpot`, fully shown; at 12.95 it is gone and the same
    // window lies under where it was.
    const auto with = frame(Phase::approveExtension, at(12.5));
    const auto without = frame(Phase::approveExtension, at(12.95));
    const double u = (12.5 - 12.4) / 0.5, eased = u * u * (3 - 2 * u); // on its way to `rest`
    const double x = 290 + (300 - 290) * eased, y = 175 + (238 - 175) * eased;
    // Under the arrow head's lower edge, right of its tail and clear of its white outline: darker
    // than the bare window.
    const QPoint below(static_cast<int>(std::lround(x + 11.5)), static_cast<int>(std::lround(y + 12.5)));
    const QRgb shaded = with.pixel(below), bare = without.pixel(below);
    EXPECT_LT(brightness(shaded), brightness(bare) - 6);
}

TEST(IllustrationDrawingTest, TheProxyAlertBlursTheWindowBehindIt) {
    testsupport::ensureApplication();
    // t = 2.2 the alert is up and the window behind blurred by 1.5 points; at 6.0 nothing covers it.
    const auto blurred = frame(Phase::allowProxy, at(2.2));
    const auto sharp = frame(Phase::allowProxy, at(6.0));
    keep(blurred, "proxy-2.2");
    keep(frame(Phase::allowProxy, at(3.3)), "proxy-3.3");
    // Two points above the second bar's top edge: the blur smears the bar into it.
    EXPECT_LT(brightness(blurred.pixel(40, 64)), brightness(sharp.pixel(40, 64)) - 2);
    // Inside the bar it is lighter for the same reason, and the bare window body is not washed out.
    EXPECT_GT(brightness(blurred.pixel(40, 67)), brightness(sharp.pixel(40, 67)));
    EXPECT_NEAR(brightness(blurred.pixel(40, 150)), brightness(sharp.pixel(40, 150)), 6);
}

TEST(IllustrationDrawingTest, TheDoneMarkDrawsItselfAndTheMenuBarPulses) {
    testsupport::ensureApplication();
    // The mark's centre and its check mark's ends (frame 36 × 28 about the centre).
    const int cx = 200, cy = 93;
    const QPoint leftEnd(cx - 16, cy), rightEnd(cx + 16, cy - 12);
    // Just verified: the disc is at 0.6 of its size and green, the check mark not begun.
    const auto start = frame(Phase::done, done(true, 0.05));
    EXPECT_TRUE(green(start.pixel(cx, cy)));
    EXPECT_FALSE(green(start.pixel(cx, cy - 35)));
    EXPECT_FALSE(white(start.pixel(leftEnd)));
    // 0.3 s on: the stroke has left its left end but not reached its right end.
    const auto drawing = frame(Phase::done, done(true, 0.3));
    EXPECT_TRUE(white(drawing.pixel(leftEnd)));
    EXPECT_FALSE(white(drawing.pixel(rightEnd)));
    // Settled: the whole mark on a full disc.
    const auto drawn = frame(Phase::done, done(true, 2.0));
    keep(drawing, "done-0.3");
    keep(drawn, "done-2.0");
    EXPECT_TRUE(white(drawn.pixel(leftEnd)));
    EXPECT_TRUE(white(drawn.pixel(rightEnd)));
    EXPECT_TRUE(green(drawn.pixel(cx, cy - 38)));
    // Reduced motion: complete at once.
    const auto still = frame(Phase::done, done(true, 0, 0, true));
    EXPECT_TRUE(white(still.pixel(rightEnd)));
    EXPECT_TRUE(green(still.pixel(cx, cy - 38)));
    // Not verified: a grey disc at full size with a turning hourglass, no check mark.
    const auto waiting = frame(Phase::done, done(false, 0, 0));
    const auto later = frame(Phase::done, done(false, 0, 0.5));
    keep(later, "done-waiting");
    EXPECT_FALSE(green(waiting.pixel(cx, cy - 38)));
    EXPECT_LT(brightness(waiting.pixel(cx, cy - 38)), 3 * 250);
    EXPECT_TRUE(differ(waiting, later, QRect(cx - 16, cy - 16, 32, 32)));
    // The menu bar's status item fades with its pulse; the clock beside it stays put.
    const auto bright = frame(Phase::done, done(true, 2.0, 0));
    const auto faded = frame(Phase::done, done(true, 2.0, 0.8));
    int pulsing = 0;
    for (int x = 80; x < 320; ++x)
        pulsing += bright.pixel(x, 214) != faded.pixel(x, 214) ? 1 : 0;
    EXPECT_GT(pulsing, 5);
    EXPECT_LT(pulsing, 40); // only the status item changes
}

TEST(IllustrationDrawingTest, ReduceMotionFollowsTheDesktop) {
    testsupport::ensureApplication();
    const testsupport::TemporaryHome home;
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto tool = bin / "gsettings";
    auto answer = [&](const char* value) {
        std::ofstream(tool)
            << "#!/bin/sh\n"
            << "[ \"$*\" = \"get org.gnome.desktop.interface enable-animations\" ] || exit 1\n"
            << "echo " << value << "\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    };
    const testsupport::ScopedVariable path("PATH", bin.string() + ":" +
                                                       platform::environmentValue("PATH").value_or(""));
    guidemotion::setReduceMotionOverride(std::nullopt);
    ASSERT_TRUE(tasks::waitForBackgroundWork(60000)); // earlier reads land first
    answer("false");
    guidemotion::refreshFromDesktop();
    EXPECT_TRUE(testsupport::spinUntil([] { return guidemotion::reduceMotion(); }));
    answer("true");
    guidemotion::refreshFromDesktop();
    EXPECT_TRUE(testsupport::spinUntil([] { return !guidemotion::reduceMotion(); }));
    // A test's choice wins over the desktop.
    guidemotion::setReduceMotionOverride(true);
    EXPECT_TRUE(guidemotion::reduceMotion());
    guidemotion::setReduceMotionOverride(std::nullopt);
    EXPECT_EQ(guidemotion::reduceMotionFromGSettings("maybe\n"), std::nullopt);
}

TEST(IllustrationDrawingTest, TheMenuBarClockHasNoSecondsAndOneLine) {
    const testsupport::ScopedVariable locale("LC_ALL", "en_US.UTF-8");
    std::unique_ptr<icu::TimeZone> oldZone(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("GMT"));
    std::tm when{};
    when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 16, when.tm_hour = 17, when.tm_min = 53,
    when.tm_sec = 42;
    const auto text = guidemotion::menuBarClock(std::chrono::system_clock::from_time_t(timegm(&when)))
                          .replace(QChar(0x202F), ' ');
    icu::TimeZone::adoptDefault(oldZone.release());
    EXPECT_EQ(text, QStringLiteral("Wed, Dec 16  5:53 PM"));
}

TEST(IllustrationDrawingTest, TheIntrosSpeedPillSpringsToEachProfile) {
    testsupport::ensureApplication();
    const illustration::IntroScene scene;
    auto pill = [&](double t, double shownFor) {
        Moment m = at(t);
        m.shownFor = shownFor;
        return IllustrationView::speedPill(m);
    };
    const double settledWidth = pill(2.2 + 1.5, 60).width; // 5G, at rest
    const double wifiWidth = pill(1.5, 60).width;
    ASSERT_NE(settledWidth, wifiWidth);
    struct Row {
        double t, shownFor;
        const char* profile;
        const char* previous; // empty: at rest
        bool symbolReplaced;
    };
    for (const auto& row :
         std::vector<Row>{{0.05, 0.05, "wifi", "", false}, // the first turn after showing is no change
                          {0.05, 13.25, "wifi", "very-slow", true}, // the loop starting again is one
                          {2.2 + 0.05, 2.25, "5g", "wifi", true},   // a new symbol
                          {3 * 2.2 + 0.1, 6.7, "3g", "lte", true},
                          {4 * 2.2 + 0.1, 8.9, "edge", "3g", false}, // the same symbol: only the name changes
                          {2.2 + 0.1, 2.3, "5g", "wifi", true},
                          {2.2 + 1.0, 3.2, "5g", "", false},             // settled
                          {scene.stillFrame(), 0, "edge", "", false}}) { // reduced motion's still frame
        const auto look = pill(row.t, row.shownFor);
        SCOPED_TRACE(row.t);
        EXPECT_EQ(look.profile.id, row.profile);
        EXPECT_EQ(look.previous ? look.previous->id : "", row.previous);
        EXPECT_EQ(look.symbol.has_value(), row.symbolReplaced);
        if (!look.previous) {
            EXPECT_EQ(look.newNameOffset, 0);
            EXPECT_EQ(look.newName.opacity, 1);
        }
    }
    // 0.05 s into the 5G turn: the capsule on its way from Wi-Fi's width to 5G's, the old name
    // risen and fading, the new one rising from below, the Wi-Fi symbol shrinking away.
    const auto early = pill(2.2 + 0.05, 2.25);
    const double p = guidemotion::statusSpring(0.05);
    EXPECT_NEAR(early.progress, p, 1e-12);
    EXPECT_NEAR(early.width, wifiWidth + (settledWidth - wifiWidth) * p, 1e-9);
    EXPECT_LT(early.oldNameOffset, 0);
    EXPECT_GT(early.newNameOffset, 0);
    EXPECT_GT(early.oldName.opacity, early.newName.opacity);
    EXPECT_LT(early.symbol->outgoing.scale, 1);
    // Later the new name is nearly in place and the old one gone.
    const auto later = pill(2.2 + 0.25, 2.45);
    EXPECT_LT(later.newNameOffset, early.newNameOffset);
    EXPECT_EQ(later.oldName.opacity, 0);
    EXPECT_GT(later.newName.opacity, 0.8);
    // The drawing follows: mid-change the pill differs from the pill at rest.
    const auto changing = frame(Phase::intro, [] {
        Moment m = at(2.2 + 0.08);
        m.shownFor = 2.28;
        return m;
    }());
    const auto resting = frame(Phase::intro, at(2.2 + 1.2));
    keep(changing, "intro-pill-changing");
    EXPECT_TRUE(differ(changing, resting, QRect(70, 218, 96, 22)));
}

// While the pill widens to a longer name, the name stays on one line, cut off by the capsule
// until it fits, and never wraps ("Very" over "Slow"): to the right of its first word, the name's
// line holds the next word's first letters.
TEST(IllustrationDrawingTest, TheIntrosSpeedPillKeepsItsNameOnOneLineWhileItWidens) {
    testsupport::ensureApplication();
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double turn = 5 * 2.2; // Edge gives way to Very Slow
    int narrow = 0;
    for (int k = 1; k < 30; ++k) {
        Moment m = at(turn + k / 60.0);
        m.shownFor = 60;
        const auto look = IllustrationView::speedPill(m);
        ASSERT_EQ(look.profile.id, "very-slow");
        // Frames where only the new name shows, clearly, in a capsule still too narrow for it.
        const double nameWidth = look.width - 28;
        if (look.oldName.opacity > 0 || look.newName.opacity < 0.3 ||
            nameWidth >= metrics.horizontalAdvance(QStringLiteral("Very Slow")))
            continue;
        ++narrow;
        SCOPED_TRACE(k);
        const auto image = frame(Phase::intro, m);
        if (narrow == 1)
            keep(image, "intro-pill-narrow");
        // The capsule is centred under the phone (x 70 to 166), from y 218, 22 high; the name
        // starts 28 points in and rests on its middle, lowered by its offset.
        const double left = 118 - look.width / 2 + 28;
        const double middle = 229 + look.newNameOffset;
        const QRect afterFirstWord(
            static_cast<int>(left + metrics.horizontalAdvance(QStringLiteral("Very ")) + 1),
            static_cast<int>(middle - 4),
            static_cast<int>(nameWidth - metrics.horizontalAdvance(QStringLiteral("Very ")) - 4), 8);
        ASSERT_GT(afterFirstWord.width(), 3);
        const auto text = [](QRgb c) { return qBlue(c) < 150 && qRed(c) > 180; };
        EXPECT_GT(count(image, afterFirstWord, text), 4) << "the name wraps onto a second line";
    }
    EXPECT_GT(narrow, 0) << "no frame shows the capsule narrower than the name";
}
