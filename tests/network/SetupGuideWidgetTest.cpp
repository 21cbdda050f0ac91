// The setup guide's window for real (offscreen): each of the four pages drawn, its texts and
// buttons, and a PNG of each beside the test binary for a look.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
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

} // namespace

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
            return showsText(widget, row.title) && button(widget, row.primary) != nullptr;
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
