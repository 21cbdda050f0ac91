// The Screen section of simulator and device submenus in each recorder state, the recording
// subtitle and the screenshot options that write the stored settings.
#include <gtest/gtest.h>

#include "app/capture/ScreenRecorder.h"
#include "app/menu/ScreenItems.h"
#include "platform/system/Defaults.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks the Screen section by comparing text dumps with expected text, and fires option items to
// see what they store. The recorder is one shared object, so record() and the row callbacks write
// its session and saving flag directly, section() then builds a fresh menu from that state, and
// TearDown() puts the recorder back to idle. The later tests pass an explicit time to the
// recording subtitle and read the stored settings after each choice. A menu shows the settings as
// they were when it was built, so a change is checked on a newly built menu.
class ScreenItemsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ensureApplication(); }
    void TearDown() override {
        // The recorder outlives a test. A session left here would turn the record item of a later
        // test into Stop Recording or a disabled row.
        ScreenRecorder::shared().session.set(std::nullopt);
        ScreenRecorder::shared().isSaving.set(false);
    }

    static void record(const std::string& deviceID, const std::string& name) {
        ScreenRecorder::Session session;
        session.deviceID = deviceID;
        session.name = name;
        // The 65 seconds do not show in this section: its Stop Recording row carries just the
        // shortcut, so the expected text needs no clock.
        session.started = std::chrono::system_clock::now() - std::chrono::seconds(65);
        ScreenRecorder::shared().session.set(session);
    }

    static std::string section(const std::string& udid, const std::string& name,
                               const std::optional<PhysicalDevice>& device) {
        Menu menu;
        ScreenItems::addScreenSection(menu, udid, name, device, {});
        return dumpMenu(menu);
    }

    static PhysicalDevice device(std::set<std::string> capabilities) {
        PhysicalDevice result;
        result.id = "00008120-DEVICE";
        result.name = "Jo’s iPhone";
        result.capabilities = std::move(capabilities);
        return result;
    }

    testsupport::TemporaryHome home;
};

// The check marks are the settings before any option was chosen. The text ends with a line break,
// as the dump ends its last row with one.
const std::string options = R"(> [slider.horizontal.3 on blue] Screenshot Options
  ✓ Device Frame — Around the screen, like the real device
  ✓ Clean Status Bar — 9:41, full battery and signal
  ✓ Copy to Clipboard
  ---
  [folder] Screenshot Folder: Desktop…
  [arrow.up.forward.app] Show Screenshots in Finder
)";

// The record row is the one part that differs between recorder states, so each comparison also
// shows that recording leaves the screenshot items as they were. The row comes in without its line
// break, which is added here.
std::string screen(const std::string& recordLine) {
    return R"(## Screen
[camera.fill on blue] Take Screenshot — With device frame · ⌃⌥S in Simulator
[doc.on.clipboard.fill on blue] Copy Screenshot — To the clipboard · ⌃⌥C in Simulator
)" + recordLine +
           "\n" + options;
}

} // namespace

TEST_F(ScreenItemsTest, RecordItemFollowsTheRecorderAndTheDevicesCapabilities) {
    const std::string recordLine =
        "[record.circle on red] Record Screen — With device frame · ⌃⌥V in Simulator";
    // The state callback runs before the section is built. A row without a device stands for a
    // simulator.
    struct Row {
        const char* name;
        std::function<void()> state;
        std::string udid;
        std::optional<PhysicalDevice> device;
        std::string recordLine;
    };
    // An empty capability set does not forbid recording, but a set that lacks the recording
    // capability does. That refusal also wins over another running recording: the row names the
    // device instead of showing the plain disabled item.
    const std::vector<Row> rows = {
        {"idle simulator", [] {}, "SIM-A", std::nullopt, recordLine},
        {"recording this simulator", [] { record("SIM-A", "iPhone A"); }, "SIM-A", std::nullopt,
         "[stop.fill on red] Stop Recording — ⌃⌥V in Simulator"},
        {"recording another simulator", [] { record("SIM-A", "iPhone A"); }, "SIM-B", std::nullopt,
         recordLine + " [disabled]"},
        {"saving the last recording", [] { ScreenRecorder::shared().isSaving.set(true); }, "SIM-B",
         std::nullopt, recordLine + " [disabled]"},
        {"device that can record", [] {}, "00008120-DEVICE",
         device({"com.apple.coredevice.feature.screenrecording"}), recordLine},
        {"device reporting no capabilities", [] {}, "00008120-DEVICE", device({}), recordLine},
        {"device without screen recording", [] {}, "00008120-DEVICE",
         device({"com.apple.coredevice.feature.simulateStatusBar"}),
         "[record.circle on red] Record Screen — Not supported by Jo’s iPhone [disabled]"},
        {"device without screen recording while another records", [] { record("SIM-A", "iPhone A"); },
         "00008120-DEVICE", device({"com.apple.coredevice.feature.simulateStatusBar"}),
         "[record.circle on red] Record Screen — Not supported by Jo’s iPhone [disabled]"},
        {"recording this device", [] { record("00008120-DEVICE", "Jo’s iPhone"); }, "00008120-DEVICE",
         device({"com.apple.coredevice.feature.screenrecording"}),
         "[stop.fill on red] Stop Recording — ⌃⌥V in Simulator"},
    };
    for (const auto& row : rows) {
        row.state();
        // Simulator rows pass a fixed name, which appears in none of the expected texts.
        EXPECT_EQ(section(row.udid, row.device ? row.device->name : "iPhone", row.device),
                  screen(row.recordLine))
            << row.name;
        // Called by hand so that the next row starts idle. Otherwise the session of "recording
        // another simulator" would still run in the "saving the last recording" row and could
        // disable the item in its place.
        TearDown();
    }
}

TEST_F(ScreenItemsTest, RecordingSubtitleCountsUpFromTheStart) {
    ScreenRecorder::Session session;
    session.name = "iPhone A";
    session.started = std::chrono::system_clock::now();
    // Passing the current time makes the result exact: 65 seconds are 1:05, and 3725 are 3600 +
    // 120 + 5, shown as 1:02:05 with the minutes padded once there is an hour.
    EXPECT_EQ(ScreenItems::recordingSubtitle(session, session.started + std::chrono::seconds(65)),
              "iPhone A · 1:05 · ⌃⌥V");
    EXPECT_EQ(ScreenItems::recordingSubtitle(session, session.started + std::chrono::seconds(3725)),
              "iPhone A · 1:02:05 · ⌃⌥V");
}

TEST_F(ScreenItemsTest, OptionsWriteTheNegationOfWhatTheyShowed) {
    Menu menu;
    ScreenItems::addScreenshotOptions(menu, {});
    // The item was built while the frame was on, so firing it stores false.
    menu.find("Device Frame")->fire();
    EXPECT_EQ(platform::Defaults::shared().boolValue("screenshot.frame"), false);
    // The old item still negates what it showed: choosing it again does not flip back unseen.
    menu.find("Device Frame")->fire();
    EXPECT_EQ(platform::Defaults::shared().boolValue("screenshot.frame"), false);
    menu.find("Copy to Clipboard")->fire();
    EXPECT_EQ(platform::Defaults::shared().boolValue("screenshot.copy"), false);

    // Reopened: unchecked, and the subtitles lose the frame prefix.
    Menu reopened;
    // Frame and clipboard are now stored as off, while Clean Status Bar was not touched and must
    // keep its check mark.
    ScreenItems::addScreenSection(reopened, "SIM-A", "iPhone A", std::nullopt, {});
    EXPECT_FALSE(reopened.find("Device Frame")->checked);
    EXPECT_TRUE(reopened.find("Clean Status Bar")->checked);
    EXPECT_EQ(reopened.find("Take Screenshot")->subtitle, "⌃⌥S in Simulator");
    EXPECT_EQ(reopened.find("Record Screen")->subtitle, "⌃⌥V in Simulator");

    // The folder item names the chosen folder; Show in Finder hands it over.
    platform::Defaults::shared().set("screenshot.folder", platform::PlistValue(std::string("/tmp/Shots")));
    std::filesystem::path revealed;
    Menu withFolder;
    // The title shows the last part of the path, "Shots", while the callback must get the whole
    // path, "/tmp/Shots".
    ScreenItems::addScreenshotOptions(withFolder,
                                      [&](const std::filesystem::path& folder) { revealed = folder; });
    EXPECT_NE(withFolder.find("Screenshot Folder: Shots…"), nullptr);
    withFolder.find("Show Screenshots in Finder")->fire();
    EXPECT_EQ(revealed, "/tmp/Shots");
}
