/*
 * Checks how a window follows the size of the content inside it, through direct calls of
 * resizeContentSizedWindow and through a view that changes its own size hint. The fixture builds a
 * fresh hidden window around a SizedView for each test. Reports the view makes are queued, so
 * tests drain the main queue before they measure. An environment variable, cleared in SetUp,
 * switches animation off while it is set; tests that set it clear it again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPropertyAnimation>
#include <QScreen>

#include "app/tracking/ui/ContentSizedWindow.h"
#include "platform/system/Environment.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// A view with a definite ideal size that a test can change.
class SizedView final : public QWidget {
public:
    QSize ideal{300, 120};
    QSize least{300, 80};
    QSize sizeHint() const override { return ideal; }
    QSize minimumSizeHint() const override { return least; }
    // Changing the hint alone tells nobody; updateGeometry() is what makes the layout ask for it
    // again.
    void grow(int by) {
        ideal.rheight() += by;
        updateGeometry();
    }
};

struct ContentSizedWindowTest : ::testing::Test {
    SizedView* view = nullptr;
    QWidget* window = nullptr;
    void SetUp() override {
        testsupport::ensureApplication();
        // Cleared before each test as well, because a failed ASSERT leaves a test early and skips
        // the reset at its end.
        platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
        // The factory keeps a pointer to the view so that tests can change it. The window is the
        // one thing deleted in TearDown, so the view must not be used after that.
        window = makeContentSizedWindow("Status Bar", Qt::Window, [this] { return view = new SizedView; });
    }
    void TearDown() override { delete window; }
};

} // namespace

TEST_F(ContentSizedWindowTest, MadeCentredAtTheContentsFittingSizeAndHidden) {
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Status Bar");
    EXPECT_EQ(window->size(), QSize(300, 120));
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of tolerance covers integer rounding when the leftover space does not halve
    // evenly.
    EXPECT_NEAR(window->geometry().center().x(), area.center().x(), 1);
    EXPECT_NEAR(window->geometry().center().y(), area.center().y(), 1);
    window->close();
    // Closing must merely hide the window: TearDown still deletes it, and a window that deleted
    // itself would be freed twice.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(ContentSizedWindowTest, EmptyOrMissingReportsChangeNothing) {
    const auto before = window->geometry();
    resizeContentSizedWindow(window, 0, 300);
    resizeContentSizedWindow(window, 300, 0);
    resizeContentSizedWindow(window, std::nan(""), 300);
    resizeContentSizedWindow(nullptr, 300, 300);
    EXPECT_EQ(window->geometry(), before);
    // Not marked as sized: the next valid report on a visible window still applies at once.
    window->show();
    resizeContentSizedWindow(window, 300, 200);
    // Checked without waiting, so an animated resize would fail here.
    EXPECT_EQ(window->size(), QSize(300, 200));
}

TEST_F(ContentSizedWindowTest, VisibleWindowGrowsDownwardsAnimatedAfterItsFirstSizing) {
    window->show();
    const QPoint topLeft = window->pos();
    // The content's first report, queued as the window was made: equal, nothing moves.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(window->size(), QSize(300, 120));
    EXPECT_EQ(window->findChild<QPropertyAnimation*>(), nullptr);

    resizeContentSizedWindow(window, 300, 170);
    // The animation is a child of the window, which is how the tests find it and tell an animated
    // resize from an immediate one.
    auto* animation = window->findChild<QPropertyAnimation*>();
    ASSERT_NE(animation, nullptr) << "a later change of a visible window animates";
    EXPECT_EQ(animation->duration(), 220);
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->height() == 170; }, 2s));
    // Screen y grows downwards, so an unchanged position means the added 50 pixels went to the
    // bottom edge.
    EXPECT_EQ(window->pos(), topLeft);
}

TEST_F(ContentSizedWindowTest, HiddenWindowsAndTestHostsResizeAtOnce) {
    // Uses up the first sizing, so that what follows resizes at once because the window is hidden
    // or the variable is set, and not because it is the first report.
    resizeContentSizedWindow(window, 300, 120);
    resizeContentSizedWindow(window, 300, 260); // hidden
    EXPECT_EQ(window->height(), 260);
    window->show();
    platform::setEnvironmentValue("XCTestConfigurationFilePath", "");
    resizeContentSizedWindow(window, 320, 100);
    platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
    EXPECT_EQ(window->size(), QSize(320, 100));
    EXPECT_EQ(window->findChild<QPropertyAnimation*>(), nullptr);
}

TEST_F(ContentSizedWindowTest, ContentChangesDriveTheWindow) {
    platform::setEnvironmentValue("XCTestConfigurationFilePath", "");
    window->show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    const QPoint topLeft = window->pos();
    // The hint goes from 120 to 170, and the window has to get there with no direct call from the
    // test.
    view->grow(50);
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->height() == 170; }, 2s)) << window->height();
    EXPECT_EQ(window->pos(), topLeft);
    platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
}

TEST_F(ContentSizedWindowTest, NeverSmallerThanItsContentsMinimum) {
    window->show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Made shorter than the content allows, as a window manager or the user may: the window stops
    // at the content's minimum, and so does the content.
    window->resize(300, 40);
    EXPECT_EQ(window->height(), 80);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_GE(view->height(), 80);
    // A larger minimum takes the window along.
    view->least.setHeight(100);
    // The ideal height is still 120, so the minimum of 100 is a lower bound for the result and not
    // an exact height.
    view->updateGeometry();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->height() >= 100; }, 2s)) << window->height();
}

TEST_F(ContentSizedWindowTest, TheLatestReportIsTheSizeAVisibleWindowEndsAtInWhateverOrderReportsCome) {
    struct Row {
        const char* what;
        std::vector<int> heights; // reported one after another, faster than a resize takes
    };
    // In {170, 120} the second height equals the one the window still has while the first resize
    // is starting. Taking it for "nothing to do" would let the window run on to 170. The lowest
    // height, 90, stays above the view's minimum of 80.
    const Row rows[] = {
        {"grows, then back before the resize got anywhere", {170, 120}},
        {"shrinks, then back", {90, 120}},
        {"a dip while the content is rebuilt", {90, 170}},
        {"one change after another", {170, 90, 200, 140}},
        {"the same size twice", {170, 170}},
    };
    window->show();
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Spends the first sizing without moving anything, so the rows start from a window whose later
    // changes animate.
    resizeContentSizedWindow(window, 300, 120);
    const QPoint topLeft = window->pos();
    const auto resizes = [this] {
        int running = 0;
        // Finished animations may still be children of the window, so the running state is counted
        // and not the objects.
        for (auto* animation : window->findChildren<QPropertyAnimation*>())
            running += animation->state() == QAbstractAnimation::Running;
        return running;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const int height : row.heights) {
            resizeContentSizedWindow(window, 300, height);
            EXPECT_LE(resizes(), 1) << "one resize at a time";
        }
        // Waiting for the height alone could succeed while a resize merely passes through that
        // value, so the wait is for the animations to end.
        ASSERT_TRUE(testsupport::spinUntil([&] { return resizes() == 0; }, 10s));
        EXPECT_EQ(window->size(), QSize(300, row.heights.back()));
        EXPECT_EQ(window->pos(), topLeft);
        // Puts the window back at 120 and at rest, so that the next row does not inherit a running
        // resize.
        resizeContentSizedWindow(window, 300, 120);
        ASSERT_TRUE(testsupport::spinUntil([&] { return window->height() == 120 && resizes() == 0; }, 10s));
    }
}
