// The setup guide's window under a real window manager: a picture of its extension page, and a
// drag of its background with the mouse (xdotool) moves it.

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/network/SetupGuide.h"
#include "app/network/ui/IllustrationView.h"
#include "app/network/ui/SetupGuideWidget.h"
#include "platform/system/Environment.h"
#include "tests/support/TestSupport.h"

namespace {

// A fatal assertion leaves only this helper, so the calling test records the failure and carries
// on.
void xdotool(const std::vector<std::string>& arguments) {
    ASSERT_EQ(testsupport::runProgram("/usr/bin/xdotool", arguments).status, 0);
}

} // namespace

TEST(GuideWindowX11, ShowsTheExtensionPageAndMovesWhenItsBackgroundIsDragged) {
    ASSERT_TRUE(platform::environmentValue("DISPLAY")) << "runs under scripts/with-xserver";
    testsupport::ensureApplication();
    // The setting is static and outlives the widget, so the end of the test turns it off again.
    IllustrationView::setReduceMotion(true);
    SetupGuide guide(
        []() -> tasks::Task<ProxyController::SetupStatus> { co_return ProxyController::SetupStatus{}; });
    guide.mode.set(SetupGuide::Mode::tour);
    guide.phase.set(SetupGuide::Phase::approveExtension);
    SetupGuideWidget widget(guide);
    widget.move(200, 120);
    widget.show();
    // The window manager places the window in its own time, and the drag's start and end points
    // both depend on this position.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return widget.windowHandle() && widget.windowHandle()->isExposed() &&
               widget.pos() == QPoint(200, 120);
    }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Window 0 stands for the whole screen, so the picture also shows what surrounds the guide.
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
        (testsupport::toolDirectory().parent_path() / "tests" / "setup-guide-extension-x11.png").string()));

    // Press above the step indicator, drag by (60, 40) in steps, release.
    const QPoint from = widget.mapToGlobal(QPoint(120, 12));
    // --sync waits for the pointer to arrive, so the press below lands on this point.
    xdotool({"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())});
    xdotool({"mousedown", "1"});
    // Four steps of (15, 10) add up to (60, 40), which takes the window from (200, 120) to (260,
    // 160). The widget lives on this thread, so the queue is drained before each move to let it
    // handle the events so far.
    for (int step = 1; step <= 4; ++step) {
        ASSERT_TRUE(testsupport::drainMainQueue());
        xdotool({"mousemove", std::to_string(from.x() + 15 * step), std::to_string(from.y() + 10 * step)});
    }
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(testsupport::spinUntil([&] { return widget.pos() == QPoint(260, 160); }))
        << widget.pos().x() << "," << widget.pos().y();
    IllustrationView::setReduceMotion(false);
}
