#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "app/commands/SettingsResetNotice.h"
#include "app/commands/Toast.h"
#include "app/commands/ui/ToastPanel.h"
#include "platform/system/Defaults.h"
#include "platform/tasks/Clock.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Records what the controller asks of the window; animations end when the test says so, on the
// same manual clock.
class RecordingSurface final : public ToastSurface {
public:
    explicit RecordingSurface(tasks::ManualClock& clock)
        : clock_(clock) {}

    std::vector<std::string> events;
    std::optional<ToastContent> shown;
    bool visible = false;

    void present(const ToastContent& content) override {
        shown = content;
        visible = true;
        events.push_back("present " + content.title);
    }
    void animateAlpha(double alpha, std::chrono::milliseconds duration, std::function<void()> done) override {
        events.push_back((alpha > 0 ? "fade in " : "fade out ") + std::to_string(duration.count()));
        // Like the window system: the completion runs when the animation has played out.
        clock_.schedule(duration, [done] {
            if (done)
                done();
        });
    }
    void orderOut() override {
        visible = false;
        events.push_back("order out");
    }

private:
    tasks::ManualClock& clock_;
};

struct ToastFixture : ::testing::Test {
    tasks::ManualClock clock;
    tasks::ScopedClock scopedClock{clock};
    RecordingSurface surface{clock};
    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&surface);
    }
    void TearDown() override { Toasts::setSurface(nullptr); }
};

} // namespace

TEST_F(ToastFixture, SuccessStaysTwoSecondsFailureThreeAndAHalfAndAWholeDetailEight) {
    struct Case {
        bool failed;
        std::optional<std::string> detail;
        bool wholeDetail;
        std::chrono::milliseconds shownFor;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, false, 2000ms},
        {true, std::nullopt, false, 3500ms},
        {true, "Kept at /a/long/path", true, 8000ms}, // long enough to read a path
        {false, std::nullopt, true, 2000ms},          // nothing to read
    };
    for (const auto& [failed, detail, wholeDetail, shownFor] : cases) {
        SCOPED_TRACE(shownFor.count());
        surface.events.clear();
        showToast("Copied", detail, "doc.on.clipboard", failed, wholeDetail);
        EXPECT_EQ(surface.events, (std::vector<std::string>{"present Copied", "fade in 200"}));
        clock.advance(shownFor - 1ms);
        EXPECT_EQ(surface.events.size(), 2u);
        clock.advance(1ms);
        EXPECT_EQ(surface.events.back(), "fade out 300");
        EXPECT_TRUE(surface.visible);
        clock.advance(300ms);
        EXPECT_EQ(surface.events.back(), "order out");
        EXPECT_FALSE(surface.visible);
    }
}

TEST_F(ToastFixture, NewerToastReplacesAtOnceAndKeepsItsFullTime) {
    showToast("First", std::nullopt, "camera", false);
    clock.advance(1500ms);
    showToast("Second", std::string("detail"), "camera", false);
    EXPECT_EQ(surface.shown->title, "Second");
    // The first toast's timer (due at 2.0 s) hides nothing.
    clock.advance(1999ms);
    EXPECT_TRUE(surface.visible);
    EXPECT_EQ(std::count(surface.events.begin(), surface.events.end(), "fade out 300"), 0);
    clock.advance(1ms + 300ms);
    EXPECT_FALSE(surface.visible);
}

TEST_F(ToastFixture, ToastShownDuringTheFadeOutIsNotHiddenByIt) {
    showToast("First", std::nullopt, "camera", false);
    clock.advance(2000ms + 100ms); // the first toast is fading out
    showToast("Second", std::nullopt, "camera", false);
    clock.advance(200ms); // the old fade-out's completion falls due here
    EXPECT_TRUE(surface.visible) << "the newer toast vanished early";
    clock.advance(1799ms);
    EXPECT_TRUE(surface.visible);
    clock.advance(1ms + 300ms);
    EXPECT_FALSE(surface.visible);
}

TEST_F(ToastFixture, ManyToastsLeaveOneLiveHideTimer) {
    for (int i = 0; i < 20; ++i)
        showToast("Toast " + std::to_string(i), std::nullopt, "camera", false);
    clock.advance(2000ms);
    EXPECT_EQ(std::count(surface.events.begin(), surface.events.end(), "fade out 300"), 1);
    EXPECT_EQ(surface.shown->title, "Toast 19");
}

TEST_F(ToastFixture, APendingToastEndsWithItsSurfaceAndItsClock) {
    // A surface that goes while its toast is shown or fading out is never reached again.
    for (const auto shownFor : {1000ms, 2100ms}) {
        {
            RecordingSurface passing(clock);
            Toasts::setSurface(&passing);
            showToast("Passing", std::nullopt, "camera", false);
            clock.advance(shownFor);
        }
        clock.advance(10s);
    }
    Toasts::setSurface(&surface);

    // A clock taken away ends the toast's timer on it; the next toast runs on the new clock.
    {
        tasks::ManualClock other;
        tasks::ScopedClock scopedOther(other);
        showToast("On the other clock", std::nullopt, "camera", false);
        EXPECT_EQ(other.pending(), 1u);
    }
    tasks::Clock::setShared(&clock);
    EXPECT_EQ(surface.events.back(), "fade in 200");
    showToast("Back", std::nullopt, "camera", false);
    clock.advance(2300ms);
    EXPECT_FALSE(surface.visible);
}

TEST_F(ToastFixture, ASettingsResetIsToldOnceNamingTheFileKeptAside) {
    testsupport::TemporaryHome home;
    platform::Defaults defaults;
    const auto write = [&](const std::string& bytes) {
        std::filesystem::create_directories(defaults.file().parent_path());
        std::ofstream(defaults.file(), std::ios::binary) << bytes;
    };
    const auto keptAside = [&] {
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(defaults.file().parent_path()))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos)
                kept.push_back(entry.path().string());
        std::sort(kept.begin(), kept.end());
        return kept;
    };
    // Found at start-up, before anything listens: told when the notice is wired.
    write("not a property list");
    EXPECT_FALSE(defaults.boolValue("flag"));
    EXPECT_FALSE(surface.shown);
    announceSettingsResets(defaults);
    ASSERT_TRUE(surface.shown);
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(*surface.shown, (ToastContent{"Settings were reset",
                                            "The damaged settings file was kept as " + keptAside()[0] + ".",
                                            "exclamationmark.triangle", true}));
    EXPECT_FALSE(defaults.boolValue("flag"));
    EXPECT_EQ(surface.events.size(), 2u); // once: present and fade in
    const auto firstDetail = surface.shown->detail;

    // Found by the writer thread: told on the main thread.
    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.flush());
    write("damaged again");
    ASSERT_TRUE(defaults.set("other", true));
    ASSERT_TRUE(defaults.flush());
    ASSERT_TRUE(testsupport::spinUntil([&] { return surface.events.size() > 2; }));
    const auto kept = keptAside();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(surface.shown->detail, firstDetail);
    EXPECT_TRUE(surface.shown->detail == "The damaged settings file was kept as " + kept[0] + "." ||
                surface.shown->detail == "The damaged settings file was kept as " + kept[1] + ".");
    clock.advance(4s);
    EXPECT_FALSE(surface.visible);
}

TEST(ToastPanelWindow, ReusesOnePanelSizedToItsContentAtTheTopCentre) {
    testsupport::ensureApplication();
    ToastPanel panel;
    panel.present({"Screenshot saved", std::string("Saved to the Desktop"), "camera", false});
    QWidget* first = panel.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(first->windowOpacity(), 0.0);
    const int withDetail = first->height();

    panel.present({std::string(300, 'W'), std::nullopt, "camera", true});
    EXPECT_EQ(panel.window(), first);
    EXPECT_LE(first->height(), withDetail);
    // The new content shows at once in the window already on screen.
    ASSERT_NE(first->findChild<QLabel*>("title"), nullptr);
    EXPECT_TRUE(first->findChild<QLabel*>("title")->isVisible());
    EXPECT_EQ(first->findChildren<QLabel*>("detail").size(), 0);
    // The capsule never grows past 420 points, plus the 16-point margins.
    EXPECT_LE(first->width(), 420 + 32);
    const auto visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->y(), visible.top() + 12);
    EXPECT_NEAR(first->x() + first->width() / 2, visible.center().x(), 1);

    bool faded = false;
    panel.animateAlpha(1.0, 50ms, [&] { faded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return faded; }));
    EXPECT_DOUBLE_EQ(first->windowOpacity(), 1.0);
    panel.orderOut();
    EXPECT_FALSE(first->isVisible());
}

TEST(ToastPanelWindow, DetailWrapsOntoTwoWholeLinesInsideTheCapsule) {
    testsupport::ensureApplication();
    ToastPanel panel;
    const std::string details[] = {
        "Drop push payloads, certificates, photos, videos, apps (.app or .ipa), or links.",
        "The simulator couldn\u2019t open it. Is the URL scheme registered by an installed app?",
        "Short detail",
    };
    for (const auto& text : details) {
        panel.present({"Nothing to do with that", text, "exclamationmark.triangle", true});
        QWidget* window = panel.window();
        ASSERT_NE(window, nullptr);
        const auto* detail = window->findChild<QLabel*>("detail");
        ASSERT_NE(detail, nullptr);
        // The whole text, on at most two lines, and the label tall enough for every line it has.
        EXPECT_EQ(detail->text().toStdString(), text);
        const QFontMetrics metrics(detail->font());
        const int needed =
            metrics.boundingRect(QRect(0, 0, detail->width(), 10000), Qt::TextWordWrap, detail->text())
                .height();
        EXPECT_LE(needed, metrics.lineSpacing() * 2) << text;
        EXPECT_GE(detail->height(), needed) << text;
        // The label lies within the window's margins, on the capsule.
        const QRect frame(detail->mapTo(window, QPoint(0, 0)), detail->size());
        EXPECT_TRUE(window->rect().adjusted(16, 16, -16, -16).contains(frame))
            << text << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
            << " in " << window->width() << "x" << window->height();
    }
    // A detail longer than two lines is cut at the end of the second.
    std::string longDetail;
    for (int i = 0; i < 8; ++i)
        longDetail += "The simulator couldn\u2019t open it. ";
    panel.present({"Title", longDetail, "camera", false});
    const auto* detail = panel.window()->findChild<QLabel*>("detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->text().endsWith(QStringLiteral("…")));
}

TEST(ToastPanelWindow, AWholeDetailShowsEveryLineOfALongPath) {
    testsupport::ensureApplication();
    ToastPanel panel;
    std::string path = "/tmp";
    for (int i = 0; i < 4; ++i)
        path += "/" + std::string(30, 'a' + i);  // segments, each too long to share a line
    path += "/" + std::string(90, 'x') + ".mov"; // one longer than a line
    const std::string text =
        "Couldn’t move it into Desktop: Read-only file system. The recording is kept at " + path +
        "; it is offered again at the next start.";
    panel.present({"The recording couldn’t be saved", text, "record.circle", true, true});
    QWidget* window = panel.window();
    ASSERT_NE(window, nullptr);
    const auto* detail = window->findChild<QLabel*>("detail");
    ASSERT_NE(detail, nullptr);
    // Every character is there (break opportunities aside), on as many lines as it takes.
    QString shown = detail->text();
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown.toStdString(), text);
    const QFontMetrics metrics(detail->font());
    const int needed =
        metrics.boundingRect(QRect(0, 0, detail->width(), 100000), Qt::TextWordWrap, detail->text()).height();
    EXPECT_GT(needed, metrics.lineSpacing() * 2);
    EXPECT_GE(detail->height(), needed);
    // No line runs past the label, and the label lies on the capsule.
    for (const auto& line : detail->text().split(QChar(0x200B)))
        for (const auto& word : line.split(' '))
            EXPECT_LE(metrics.horizontalAdvance(word), detail->width()) << word.toStdString();
    const QRect frame(detail->mapTo(window, QPoint(0, 0)), detail->size());
    EXPECT_TRUE(window->rect().adjusted(16, 16, -16, -16).contains(frame));
}
