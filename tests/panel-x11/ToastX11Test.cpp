// The toast on a real X server with jwm (run under scripts/with-xserver): it stays above each of
// our windows that comes to the screen or forward while it shows, and its bubble holds every line
// it says.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/capture/ScreenshotThumbnail.h"
#include "app/capture/ui/ThumbnailPanel.h"
#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorActions.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/ui/ToastPanel.h"
#include "app/panel/DeviceHubPanel.h"
#include "app/panel/KeyablePanel.h"
#include "app/push/ui/ActionWindows.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubTracker.h"
#include "app/tracking/RunningAppPoll.h"
#include "platform/windows/Compositing.h"
#include "platform/windows/X11WindowServer.h"
#include "tests/cleaner/ShownCard.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class ToastX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        server = platform::X11WindowServer::connect();
        ASSERT_NE(server, nullptr) << "no X server at $DISPLAY";
    }

    // Where `window` is in the screen's stacking order, front first; nothing while it is not on
    // the screen.
    std::optional<std::size_t> depthOf(const QWidget* window) {
        const auto windows = server->onScreenWindows();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].number == window->winId())
                return i;
        return std::nullopt;
    }
    bool above(const QWidget* upper, const QWidget* lower) {
        const auto upperAt = depthOf(upper);
        const auto lowerAt = depthOf(lower);
        return upperAt && lowerAt && *upperAt < *lowerAt;
    }

    testsupport::TemporaryHome home;
    std::unique_ptr<platform::X11WindowServer> server;
};

} // namespace

TEST_F(ToastX11Test, AToastStaysAboveEachOfOurWindowsThatComesAfterItUntilItGoes) {
    ToastPanel toast;
    // The screenshot thumbnail.
    ThumbnailPanel thumbnail;
    ThumbnailView picture;
    picture.picture = QImage(QSize(1170, 2532), QImage::Format_ARGB32);
    picture.picture.fill(Qt::darkCyan);
    picture.panelSize = ScreenshotThumbnail::panelSize(picture.picture.size());
    // The docked panel's window.
    SimulatorApps simulators;
    PhysicalDevices devices;
    DeviceHubTracker tracker(*server, simulators, devices);
    DeviceHubSelection selection(tracker, simulators, devices);
    RunningAppPoll runningApps(selection);
    DeviceHubPanel panel(
        selection, runningApps, devices, *server,
        [this](DeviceHubPanel& model) { return std::make_unique<KeyablePanel>(model, *server); },
        DeviceHubPanel::systemScreens);
    KeyablePanel panelWindow(panel, *server);
    panelWindow.setGeometry(560, 20, 316, 600);
    // An action window.
    SimulatorActions actions;
    ActionWindows::setModels(&simulators, &actions);
    // The cleaner's progress card.
    CleanupHUD hud;
    CleanupHUDWindow* card = nullptr;

    struct Case {
        const char* name;
        // Shows the window; answers it.
        std::function<QWidget*()> show;
        std::function<void()> hide;
    };
    const Case cases[] = {
        {"the screenshot thumbnail",
         [&] {
             thumbnail.present(picture);
             return thumbnail.window();
         },
         [&] { thumbnail.window()->hide(); }},
        {"the docked panel",
         [&] {
             panelWindow.show();
             return static_cast<QWidget*>(&panelWindow);
         },
         [&] { panelWindow.hide(); }},
        {"an action window",
         [&] {
             ActionWindows::deepLink().show(SimulatorApp{"com.example.notes", "Harbor Notes"});
             return ActionWindows::deepLink().window();
         },
         [&] { ActionWindows::deepLink().window()->hide(); }},
        {"the cleaner's progress card",
         [&] {
             card = cleanertest::showCard(hud, "Cleaning Caches");
             return card != nullptr ? card->widget() : nullptr;
         },
         [&] { hud.dismiss(); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The notice of a screenshot, then the thumbnail of it: each window comes just after a
        // toast.
        toast.present({"Saved without a device frame", "Xcode has no frame for Apple TV.", "camera", false});
        toast.animateAlpha(1.0, 200ms, nullptr);
        QWidget* window = item.show();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(testsupport::spinUntil([&] { return depthOf(window).has_value(); }, 60s));
        // However late the window manager stacks it, the window ends under the toast and stays so.
        EXPECT_TRUE(testsupport::holdsFor([&] { return above(toast.window(), window); }, 1s, 30s));
        // The window comes forward while the toast shows.
        window->raise();
        EXPECT_TRUE(testsupport::holdsFor([&] { return above(toast.window(), window); }, 1s, 30s))
            << "raised over the toast";
        toast.orderOut();
        item.hide();
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return !depthOf(toast.window()).has_value() && !depthOf(window).has_value(); }, 60s));
    }
    ActionWindows::setModels(nullptr, nullptr);
}

TEST_F(ToastX11Test, EveryLineOfAToastLiesInsideItsBubble) {
    ASSERT_FALSE(platform::hasCompositingManager())
        << "jwm composites nothing: the window is cut to its bubble";
    const std::string movie = "/home/user/Movies/Tidewright/Recordings/Recording iPhone 16 Pro 2026-12-18 at "
                              "10.41.07.mov";
    const ToastContent notices[] = {
        {"Shake sent", std::nullopt, "checkmark", false},
        {"Saved without a device frame", "Xcode has no frame for Apple TV.", "camera", false},
        // Several recordings told in one notice, one a line, whole.
        {"3 recordings couldn’t be saved",
         "Couldn’t move it into Desktop: it is kept at " + movie +
             ".\nCouldn’t move it into Desktop: it is kept at " + movie +
             ".\nCouldn’t move it into Desktop: it is kept at " + movie +
             ".\nSaved an interrupted recording: Recording iPad Air.mov",
         "record.circle", true, true},
    };
    ToastPanel toast;
    for (const auto& notice : notices) {
        SCOPED_TRACE(notice.title);
        toast.present(notice);
        QWidget* window = toast.window();
        ASSERT_NE(window, nullptr);
        const QRegion bubble = window->windowHandle()->mask();
        ASSERT_FALSE(bubble.isEmpty());
        const auto labels = window->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), notice.detail ? 2 : 1);
        for (const QLabel* label : labels) {
            // The bubble is convex: holding the corners of a label, it holds every line in it.
            const QRect text(label->mapTo(window, QPoint(0, 0)), label->size());
            for (const QPoint corner :
                 {text.topLeft(), text.topRight(), text.bottomLeft(), text.bottomRight()})
                EXPECT_TRUE(bubble.contains(corner))
                    << label->objectName().toStdString() << " (" << text.x() << ", " << text.y() << ", "
                    << text.width() << " × " << text.height() << ") reaches past the bubble at ("
                    << corner.x() << ", " << corner.y() << ") of a " << window->width() << " × "
                    << window->height() << " window";
        }
    }
    toast.orderOut();
}
