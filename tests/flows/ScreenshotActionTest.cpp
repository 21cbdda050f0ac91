#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "app/capture/ScreenshotThumbnail.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "platform/system/Defaults.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

// Keeps the views it is given instead of drawing them. Sliding out does nothing, so it counts as
// visible from the first view until a test clears the list.
class ThumbnailRecorder : public ThumbnailSurface {
public:
    std::vector<ThumbnailView> shown;
    void present(const ThumbnailView& view) override { shown.push_back(view); }
    void slideOut() override {}
    bool isVisible() const override { return !shown.empty(); }
};

class ScreenshotAction : public ::testing::Test {
protected:
    // Has to stay ahead of folder, whose initial value is built from its path.
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    ThumbnailRecorder thumbnails;
    fs::path folder = home.path() / "Shots";

    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        ScreenshotThumbnail::setSurface(&thumbnails);
        platform::Defaults::shared().set("screenshot.folder", folder.string());
    }
    void TearDown() override {
        Toasts::setSurface(nullptr);
        ScreenshotThumbnail::setSurface(nullptr);
    }
    void waitForScreenshots() {
        // The task is fetched anew on each poll, so the wait follows whichever task is current.
        ASSERT_TRUE(testsupport::spinUntil([] { return DeviceHubShortcuts::screenshotTask().isDone(); }));
    }
    // Lists the folder by name, because a directory iterator promises no order. A folder that was
    // not created counts as empty, which is what the copy test relies on.
    std::vector<fs::path> saved() {
        std::vector<fs::path> files;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The status-bar calls and the pictures taken, in the order the tool got them.
    std::vector<std::string> statusBarCalls() {
        // For both kinds of call the word of interest is argument 3: simctl, status_bar, udid,
        // then list, override or clear; or simctl, io, udid, then screenshot. The size check comes
        // first so that shorter calls are not read past their end.
        std::vector<std::string> calls;
        for (const auto& arguments : standin::callArguments())
            if (arguments.size() > 3 &&
                (arguments[1] == "status_bar" || (arguments[1] == "io" && arguments[3] == "screenshot")))
                calls.push_back(arguments[3]);
        return calls;
    }
};

// Starts the second screenshot without waiting for the first. Both must be saved, and their tool
// calls must not mix.
TEST_F(ScreenshotAction, SavesFramedScreenshotsInOrderWithACleanStatusBarAndTheThumbnail) {
    const auto udid = standin::bootedSimulator("iPhone 16", "iPhone 16");
    DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, false);
    DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, false);
    waitForScreenshots();

    const auto files = saved();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files)
        EXPECT_EQ(file.filename().string().rfind("Screenshot iPhone 16 ", 0), 0u) << file;
    const QImage image(QString::fromStdString(files[0].string()));
    // The screen is 393 by 852 points and the frame adds 22 on the left and right and 18 at the
    // top and bottom. At three pixels a point, 437 by 888 becomes 1311 by 2664.
    EXPECT_EQ(image.size(), QSize((4 + 18 + 393 + 18 + 4) * 3, (18 + 852 + 18) * 3)); // framed
    // Each screenshot put the clean status bar on, took the picture and only then took it off
    // again, one screenshot after the other.
    EXPECT_EQ(statusBarCalls(), (std::vector<std::string>{"list", "override", "screenshot", "clear", "list",
                                                          "override", "screenshot", "clear"}));
    ASSERT_EQ(thumbnails.shown.size(), 2u);
    // The thumbnail and the clipboard show the framed picture that was saved.
    EXPECT_EQ(thumbnails.shown[0].picture.size(), image.size());
    // The clipboard holds the later screenshot, so it is compared with the second file by name.
    // Both sides are converted to one format because QImage treats pictures of different formats
    // as unequal.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              QImage(QString::fromStdString(files[1].string()))
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_TRUE(toasts.shown.empty()); // the thumbnail is the notice
}

// The last argument asks for a copy instead of a file. As the user has an override of their own,
// the flow lists it, takes the picture and neither sets nor clears anything.
TEST_F(ScreenshotAction, UserOverridesStayAndCopyingWritesNoFile) {
    const auto udid = standin::bootedSimulator("iPhone 16", "iPhone 16");
    standin::check({"simctl", "status_bar", udid, "override", "--time", "12:00"});
    // Without this the override made during the set-up would show up in statusBarCalls.
    standin::clearCalls();
    DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, true);
    waitForScreenshots();
    EXPECT_EQ(statusBarCalls(), (std::vector<std::string>{"list", "screenshot"}));
    EXPECT_TRUE(saved().empty());
    EXPECT_TRUE(thumbnails.shown.empty());
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0], (ToastContent{"Screenshot copied", "iPhone 16", "doc.on.clipboard", false}));
    // The PNG data is decoded from the clipboard itself, so other programs can paste the picture
    // in that format.
    const auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_FALSE(QImage::fromData(data->data("image/png"), "PNG").isNull());
}

TEST_F(ScreenshotAction, ADeviceTypeWithoutFrameArtIsSavedUnframedWithANote) {
    const auto udid = standin::bootedSimulator("Living Room", "Apple TV 4K (3rd generation)", "tvOS 18.2");
    // With the clean status bar switched off, not even the list call is made; the picture is the
    // one recorded call.
    platform::Defaults::shared().set("screenshot.cleanStatusBar", false);
    DeviceHubShortcuts::takeScreenshot(udid, "Living Room", std::nullopt, false);
    waitForScreenshots();
    ASSERT_EQ(saved().size(), 1u);
    // The full 3840 by 2160 screen, with nothing added around it.
    EXPECT_EQ(QImage(QString::fromStdString(saved()[0].string())).size(), QSize(3840, 2160));
    EXPECT_EQ(statusBarCalls(), std::vector<std::string>{"screenshot"});
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0], (ToastContent{"Saved without a device frame",
                                             "Xcode has no frame for Living Room.", "camera", false}));
}

// An unframed picture is saved as the tool delivered it. Comparing bytes instead of pixels would
// show if it had been decoded and encoded again on the way.
TEST_F(ScreenshotAction, UnframedScreenshotsAreThePNGTheToolWrote) {
    struct Case {
        std::string name, deviceType, runtime;
        bool frame;
    };
    // Two ways to end up unframed: the first asks for a frame that does not exist for the device,
    // the second does not ask for one.
    const std::vector<Case> cases{
        {"Living Room", "Apple TV 4K (3rd generation)", "tvOS 18.2", true}, // no frame art
        {"iPhone 16", "iPhone 16", "iOS 18.2", false},                      // frame option off
    };
    platform::Defaults::shared().set("screenshot.cleanStatusBar", false);
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto udid = standin::bootedSimulator(item.name, item.deviceType, item.runtime);
        platform::Defaults::shared().set("screenshot.frame", item.frame);
        DeviceHubShortcuts::takeScreenshot(udid, item.name, std::nullopt, false);
        waitForScreenshots();
        ASSERT_EQ(saved().size(), 1u);
        // Lies beside the screenshot folder and not in it, so saved() does not count it.
        const fs::path tool = home.path() / "tool.png";
        standin::check({"simctl", "io", udid, "screenshot", tool.string()});
        const std::string written = testsupport::readText(saved()[0]);
        EXPECT_EQ(written, testsupport::readText(tool));
        EXPECT_FALSE(written.empty());
        ASSERT_EQ(thumbnails.shown.size(), 1u);
        EXPECT_EQ(thumbnails.shown[0].picture, QImage(QString::fromStdString(tool.string())));
        // The next case expects exactly one file and one thumbnail again, so the results of this
        // one are removed.
        fs::remove_all(folder);
        thumbnails.shown.clear();
        toasts.shown.clear();
    }
}

// Fails once while saving and once while taking the picture. Each failure gives one error toast
// with its own text.
TEST_F(ScreenshotAction, FailuresEndInOneNoticeAndClearTheStatusBar) {
    const auto udid = standin::bootedSimulator("iPhone 16", "iPhone 16");
    // No folder can be created under /proc, so the picture is taken but cannot be saved.
    platform::Defaults::shared().set("screenshot.folder", "/proc/no-such-folder");
    DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, false);
    waitForScreenshots();
    // The folder is still unusable, but now the tool fails first, so the second toast speaks of
    // taking the screenshot and not of saving it.
    standin::setFault("simctl io", "fail");
    DeviceHubShortcuts::takeScreenshot(udid, "iPhone 16", std::nullopt, false);
    waitForScreenshots();
    ASSERT_EQ(toasts.shown.size(), 2u);
    EXPECT_EQ(toasts.shown[0],
              (ToastContent{"Couldn’t save the screenshot",
                            "Check the screenshot folder in Screenshot Options.", "camera", true}));
    EXPECT_EQ(toasts.shown[1], (ToastContent{"Couldn’t take the screenshot", std::nullopt, "camera", true}));
    // Both runs end with clear, so a failed screenshot does not leave the clean status bar on the
    // simulator.
    EXPECT_EQ(statusBarCalls(), (std::vector<std::string>{"list", "override", "screenshot", "clear", "list",
                                                          "override", "screenshot", "clear"}));
}

} // namespace
