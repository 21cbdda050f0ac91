#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "app/capture/Screenshots.h"
#include "platform/system/Defaults.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace standin = testsupport::standin;

// Keeps the recorded calls whose second argument is "io", in the order they were made. The size
// test guards only index 1; callers that read index 2 or 4 rely on a full screenshot command.
std::vector<std::vector<std::string>> ioCalls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& arguments : standin::callArguments())
        if (arguments.size() > 1 && arguments[1] == "io")
            calls.push_back(arguments);
    return calls;
}

TEST(Screenshots, CaptureTakesTheStandInScreenOfEachDisplayAndLeavesNoFileBehind) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto udid = standin::bootedSimulator("Phone", "iPhone 16");
    const auto folder = home.path() / "captures";
    fs::create_directories(folder);

    // The displays are told before the first picture is taken.
    std::vector<std::string> told;
    // Starts at a value the test can't produce, so the 0 expected below also proves that the
    // callback ran.
    std::size_t picturesBefore = 99;
    const auto capture = Screenshots::capture(udid, folder, [&](const std::vector<DeviceScreen>& screens) {
        for (const auto& screen : screens)
            told.push_back(screen.name);
        picturesBefore = ioCalls().size();
    });
    ASSERT_TRUE(capture);
    EXPECT_EQ(told, std::vector<std::string>{"internal"});
    EXPECT_EQ(picturesBefore, 0u);
    EXPECT_EQ(capture->bitmap.size(), QSize(1179, 2556));
    EXPECT_FALSE(capture->blank);
    EXPECT_EQ(capture->screenCount, 1u);
    ASSERT_TRUE(capture->screen);
    EXPECT_EQ(capture->screen->name, "internal");
    const auto calls = ioCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][2], udid);
    EXPECT_EQ(calls[0][4], "--display=internal");
    EXPECT_TRUE(fs::is_empty(folder));

    // The dark appearance shows in the picture: the home screen's wallpaper gets darker.
    const QColor light = capture->bitmap.pixelColor(600, 1800);
    standin::check({"simctl", "ui", udid, "appearance", "dark"});
    const auto dark = Screenshots::capture(udid, folder);
    ASSERT_TRUE(dark);
    EXPECT_LT(dark->bitmap.pixelColor(600, 1800).lightness(), light.lightness());
}

TEST(Screenshots, AnUnknownDeviceTypeIsCapturedOnceAsPrimaryWithoutAScreen) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto udid = standin::bootedSimulator("Phone", "iPhone 16");
    // Set after the simulator has booted, so the capture meets an empty device list: it still
    // succeeds, but with no screen and with the primary display.
    standin::setFault("simctl list devices", "empty");
    const auto capture = Screenshots::capture(udid, home.path());
    ASSERT_TRUE(capture);
    EXPECT_FALSE(capture->screen);
    const auto calls = ioCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][4], "--display=primary");

    // A failing screenshot gives nothing and no file.
    standin::setFault("simctl io", "fail");
    EXPECT_FALSE(Screenshots::capture(udid, home.path()));
    // rfind with position 0 can match only at the start, so this rejects names that begin with the
    // prefix and ignores whatever else the home holds.
    for (const auto& entry : fs::directory_iterator(home.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".capture-", 0), std::string::npos);
}

TEST(Screenshots, FileNamesAreFreeAndClean) {
    testsupport::TemporaryHome home;
    std::tm local{};
    // tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 15;
    local.tm_hour = 9;
    local.tm_min = 41;
    local.tm_sec = 7;
    // Lets mktime work out daylight saving; a fixed 0 could shift the hour in zones where it
    // applies in December.
    local.tm_isdst = -1;
    const auto date = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(Screenshots::timestamp(date), "15.12.2026 at 09.41.07");
    const auto first = Screenshots::fileURL("iPhone 16 Pro", date, home.path());
    EXPECT_EQ(first.filename(), "Screenshot iPhone 16 Pro 15.12.2026 at 09.41.07.png");
    // The name must exist on disk to count as taken: with this file the same date gives suffix 2,
    // and with both files 3.
    platform::writeFileAtomically(first, "x");
    const auto second = Screenshots::fileURL("iPhone 16 Pro", date, home.path());
    EXPECT_EQ(second.filename(), "Screenshot iPhone 16 Pro 15.12.2026 at 09.41.07 2.png");
    platform::writeFileAtomically(second, "x");
    EXPECT_EQ(Screenshots::fileURL("iPhone 16 Pro", date, home.path()).filename(),
              "Screenshot iPhone 16 Pro 15.12.2026 at 09.41.07 3.png");

    // Slash, colon and backslash each become a dash, and a name of nothing but spaces becomes
    // "Device", yet spaces around a real name stay.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a/b:c\\d", "a-b-c-d"}, {"   ", "Device"}, {"", "Device"}, {" Phone ", " Phone "}, {"..", ".."}};
    for (const auto& [name, cleaned] : names)
        EXPECT_EQ(Screenshots::sanitizedDeviceName(name), cleaned) << name;
}

TEST(Screenshots, OptionsAreTrueUnlessStoredAsFalse) {
    testsupport::TemporaryHome home;
    auto& defaults = platform::Defaults::shared();
    EXPECT_TRUE(ScreenshotSettings::frame());
    // Text is not a stored boolean false, so the option stays on.
    defaults.set("screenshot.frame", "no");
    EXPECT_TRUE(ScreenshotSettings::frame());
    defaults.set("screenshot.frame", false);
    EXPECT_FALSE(ScreenshotSettings::frame());
    defaults.set("screenshot.copy", false);
    EXPECT_FALSE(ScreenshotSettings::copy());
    EXPECT_TRUE(ScreenshotSettings::cleanStatusBar());
    EXPECT_EQ(ScreenshotSettings::folder(), home.path() / "Desktop");
    defaults.set("screenshot.folder", "/gone/shots");
    EXPECT_EQ(ScreenshotSettings::folder(), fs::path("/gone/shots"));

    dialogs::ScriptedDialogPort port;
    dialogs::DialogPort::setShared(&port);
    // Answers are used in order: the first panel is cancelled, the second picks a folder.
    port.panelAnswers = {std::nullopt, std::vector<fs::path>{home.path() / "Chosen"}};
    ScreenshotSettings::chooseFolder(); // cancelled
    EXPECT_EQ(ScreenshotSettings::folder(), fs::path("/gone/shots"));
    ScreenshotSettings::chooseFolder();
    // The port lives on this stack frame, so it is unhooked before the ASSERT below, which may
    // return early.
    dialogs::DialogPort::setShared(nullptr);
    EXPECT_EQ(ScreenshotSettings::folder(), home.path() / "Chosen");
    ASSERT_EQ(port.panels.size(), 2u);
    EXPECT_EQ(port.panels[0].prompt, "Save Here");
    EXPECT_TRUE(port.panels[0].chooseFolders);
    EXPECT_FALSE(port.panels[0].chooseFiles);
    EXPECT_EQ(port.panels[0].startFolder, fs::path("/gone/shots"));
}

TEST(Screenshots, BlankMeansEveryPixelAtMostThree) {
    // Each format is read the way a premultiplied drawing of it would show: a bright colour with
    // no alpha is black.
    for (const auto format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                              QImage::Format_RGB32, QImage::Format_RGBA8888, QImage::Format_RGB888}) {
        SCOPED_TRACE(static_cast<int>(format));
        QImage image(9, 7, format);
        image.fill(QColor(3, 3, 3));
        EXPECT_TRUE(Screenshots::isBlank(image));
        // Without an alpha channel the white pixel could not be stored as transparent, so this
        // step is skipped.
        if (image.hasAlphaChannel()) {
            image.setPixelColor(4, 4, QColor(255, 255, 255, 0));
            EXPECT_TRUE(Screenshots::isBlank(image));
        }
        // One channel at 4 is enough, since the limit of 3 holds for each channel.
        image.setPixelColor(8, 6, QColor(0, 0, 4)); // the very last pixel
        EXPECT_FALSE(Screenshots::isBlank(image));
    }
    // A null image has no pixel above the limit, yet it must not count as blank.
    EXPECT_FALSE(Screenshots::isBlank(QImage()));
}

} // namespace
