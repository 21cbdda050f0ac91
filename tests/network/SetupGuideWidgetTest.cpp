// The setup guide's window for real (offscreen): each of the four pages drawn, its texts and
// buttons, and a PNG of each beside the test binary for a look.

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/network/ui/IllustrationView.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "tests/support/TestSupport.h"

using Phase = SetupGuide::Phase;

namespace {

bool showsText(QWidget& widget, const QString& text) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && label->text() == text)
            return true;
    return false;
}
QPushButton* button(QWidget& widget, const QString& text) {
    for (auto* b : widget.findChildren<QPushButton*>())
        if (b->isVisibleTo(&widget) && b->text() == text)
            return b;
    return nullptr;
}
// Distinct colours in the illustration's band: a drawn scene has many, an empty one a few.
int colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 36; y < 36 + 270; y += 3)
        for (int x = 28; x < 552; x += 3)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

// A key pressed with the focus on `target`: what it leaves unhandled goes up to its window.
void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}
QToolButton* step(QWidget& widget, const QString& title) {
    for (auto* b : widget.findChildren<QToolButton*>())
        if (b->isVisibleTo(&widget) && b->text() == title)
            return b;
    return nullptr;
}
QLabel* labelWith(QWidget& widget, const QString& text) {
    for (auto* label : widget.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

tasks::Task<ProxyController::SetupStatus> nothingAllowed() {
    co_return ProxyController::SetupStatus{};
}

// The guide's window as the guide sees it, around a widget the test owns.
struct TestWindow final : SetupGuideWindow {
    explicit TestWindow(SetupGuideWidget& widget)
        : widget(widget) {}
    bool isVisible() const override { return widget.isVisible(); }
    void present() override { widget.show(); }
    void close() override { widget.hide(); }
    SetupGuideWidget& widget;
};

} // namespace

TEST(SetupGuideWidgetTest, KeysBackAndStepButtonsDriveTheGuide) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    std::unique_ptr<SetupGuideWidget> widget;
    SetupGuide guide(nothingAllowed, [&](SetupGuide& g) {
        widget = std::make_unique<SetupGuideWidget>(g);
        return std::make_unique<TestWindow>(*widget);
    });
    guide.mode.set(SetupGuide::Mode::tour);
    guide.showWindow();
    ASSERT_TRUE(widget);
    // A title and a close button, nothing to minimise or zoom with.
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowCloseButtonHint);
    auto settle = [&](Phase phase) {
        return testsupport::spinUntil([&] {
            widget->render();
            // New buttons show once the queued layout work has run.
            return guide.phase.get() == phase && step(*widget, "Done") &&
                   button(*widget, QString::fromStdString(guide.primaryTitle())) &&
                   (phase == Phase::intro) == (button(*widget, "Back") == nullptr);
        });
    };

    // Return presses the primary button, wherever the focus is in the window.
    press(widget.get(), Qt::Key_Return);
    ASSERT_TRUE(settle(Phase::approveExtension));
    press(button(*widget, "Back"), Qt::Key_Enter);
    ASSERT_TRUE(settle(Phase::allowProxy));
    // Back leads to the phase before, down to the intro, which has none.
    button(*widget, "Back")->click();
    ASSERT_TRUE(settle(Phase::approveExtension));
    button(*widget, "Back")->click();
    ASSERT_TRUE(settle(Phase::intro));
    EXPECT_EQ(button(*widget, "Back"), nullptr);
    // A step button goes to its step.
    step(*widget, "Proxy")->click();
    ASSERT_TRUE(settle(Phase::allowProxy));
    step(*widget, "Done")->click();
    ASSERT_TRUE(settle(Phase::done));

    // Live and started but nothing allowed: the steps beyond can't be entered, and Return does
    // nothing while the primary button is disabled.
    guide.mode.set(SetupGuide::Mode::live);
    guide.started.set(true);
    guide.phase.set(Phase::approveExtension);
    ASSERT_TRUE(settle(Phase::approveExtension));
    ASSERT_FALSE(button(*widget, "Next")->isEnabled());
    EXPECT_FALSE(step(*widget, "Proxy")->isEnabled());
    step(*widget, "Proxy")->click();
    press(widget.get(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(guide.phase.get(), Phase::approveExtension);
    // Escape closes the window while "Not Now" shows.
    ASSERT_TRUE(button(*widget, "Not Now"));
    press(button(*widget, "Back"), Qt::Key_Escape);
    EXPECT_FALSE(guide.isWindowVisible());
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, PagesSlideAndSpinnersTurnOnTheClock) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    tasks::ManualClock clock;
    tasks::ScopedClock scoped(clock);
    SetupGuide guide(nothingAllowed);
    guide.mode.set(SetupGuide::Mode::live);
    SetupGuideWidget widget(guide);
    widget.show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    const QString introTitle = "Control your simulators’ network, not your Mac’s";
    const QString nextTitle = "Allow the network extension";
    auto x = [&](const QString& title) { return labelWith(widget, title)->mapTo(&widget, QPoint(0, 0)).x(); };
    EXPECT_EQ(x(introTitle), 28);

    guide.started.set(true);
    guide.phase.set(Phase::approveExtension);
    widget.render();
    ASSERT_TRUE(widget.isSliding());
    clock.advance(std::chrono::milliseconds(150));
    widget.animate();
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Mid-change: the new page is on its way in from the right, the old one on its way out left.
    ASSERT_TRUE(labelWith(widget, introTitle));
    EXPECT_GT(x(nextTitle), 28 + 50);
    EXPECT_LT(x(nextTitle), 28 + 470);
    EXPECT_LT(x(introTitle), 28 - 50);
    clock.advance(std::chrono::seconds(2));
    widget.animate();
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(widget.isSliding());
    EXPECT_EQ(labelWith(widget, introTitle), nullptr);
    EXPECT_EQ(x(nextTitle), 28);

    // The page waits for the approval beside a spinner that turns with time.
    auto* spinner = widget.findChild<QWidget*>(QStringLiteral("spinner"));
    ASSERT_TRUE(spinner);
    const auto before = spinner->grab().toImage();
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_NE(spinner->grab().toImage(), before);

    // A closed guide wakes nobody: the frame timers stop while hidden.
    auto frameTimers = [&] {
        int active = 0;
        for (auto* timer : widget.findChildren<QTimer*>())
            active += timer->isActive() ? 1 : 0;
        return active;
    };
    EXPECT_GE(frameTimers(), 2); // the scene's and the spinner's
    widget.hide();
    EXPECT_EQ(frameTimers(), 0);
    widget.show();
    EXPECT_GE(frameTimers(), 2);
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, DrawsTheFourPages) {
    testsupport::ensureApplication();
    IllustrationView::setReduceMotion(true);
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    guide.mode.set(SetupGuide::Mode::live);
    guide.profile.set(*netplan::NetworkProfile::profile("edge"));
    SetupGuideWidget widget(guide);
    widget.show();
    struct Row {
        Phase phase;
        ProxyController::SetupStatus status;
        QString title, primary;
        bool primaryEnabled;
    };
    const std::vector<Row> rows{
        {Phase::intro, {}, "Control your simulators’ network, not your Mac’s", "Continue", true},
        {Phase::approveExtension, {}, "Allow the network extension", "Next", false},
        {Phase::allowProxy, {true, false, false}, "Allow the proxy configuration", "Next", false},
        {Phase::done, {true, true, true}, "Simulators are on Edge", "Done", true},
    };
    for (const auto& row : rows) {
        guide.status.set(row.status);
        if (row.phase != Phase::intro)
            guide.started.set(true);
        guide.phase.set(row.phase);
        // The page follows the guide's state through queued work: wait for it, however loaded
        // the machine.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            widget.render();
            widget.animate();
            return showsText(widget, row.title) && button(widget, row.primary) != nullptr &&
                   !widget.isSliding();
        })) << row.title.toStdString();
        auto* primary = button(widget, row.primary);
        ASSERT_TRUE(primary) << row.primary.toStdString();
        EXPECT_EQ(primary->isEnabled(), row.primaryEnabled) << row.primary.toStdString();
        EXPECT_EQ(button(widget, "Back") != nullptr, row.phase != Phase::intro);
        const auto image = widget.grab().toImage();
        EXPECT_GT(colours(image), 40) << row.title.toStdString();
        image.save(QString::fromStdString((testsupport::toolDirectory().parent_path() / "tests").string()) +
                   QStringLiteral("/setup-guide-%1.png").arg(static_cast<int>(row.phase)));
    }
    // Confirmed: no "Not Now"; the primary button closes the window.
    EXPECT_EQ(button(widget, "Not Now"), nullptr);
    // Under a real X server (scripts/with-xserver with QT_QPA_PLATFORM=xcb), a picture of the screen.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }));
        ASSERT_TRUE(testsupport::drainMainQueue());
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
            (testsupport::toolDirectory().parent_path() / "tests" / "setup-guide-x11.png").string()));
    }
    IllustrationView::setReduceMotion(false);
}

TEST(SetupGuideWidgetTest, TheWindowsCloseButtonTellsWhoWatchesTheGuide) {
    testsupport::ensureApplication();
    SetupGuideWidget::install();
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    guide.mode.set(SetupGuide::Mode::live);
    guide.showWindow();
    ASSERT_TRUE(guide.isWindowVisible());
    SetupGuideWidget* window = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<SetupGuideWidget*>(widget); found && found->isVisible())
            window = found;
    ASSERT_TRUE(window);
    // What counts the guide's change as requested (the network model) watches the window.
    bool notified = false;
    tasks::observeOnce([&] { (void)guide.isWindowVisible(); }, [&] { notified = true; });
    window->close(); // the title bar's close button
    EXPECT_TRUE(notified);
    EXPECT_FALSE(guide.isWindowVisible());
    SetupGuide::setWindowFactory({});
}
