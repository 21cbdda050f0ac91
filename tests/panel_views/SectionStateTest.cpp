/*
 * Checks the plain state that the panel's views are drawn from, with no widget, device or command
 * involved. Each test calls a builder such as buildAppHeader or buildPermissionsSection with
 * hand-made inputs and compares the result, either field by field or as the text that dump makes
 * of it. The tables of cases carry a short description that is printed when a case fails. The
 * tests are independent of each other, apart from the last one, which changes ICU's process-wide
 * time zone for a moment and puts it back.
 */
#include <memory>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "app/panel_views/AppHeader.h"
#include "app/panel_views/DeviceAppDataCard.h"
#include "app/panel_views/PanelViewState.h"
#include "app/panel_views/PermissionsSection.h"
#include "app/panel_views/PhysicalDeviceSection.h"
#include "app/panel_views/RecordingControls.h"
#include "tests/support/TestSupport.h"

using namespace PanelViews;

namespace {

// The identifier is derived from the name, so app("Notes") has the id "com.example.Notes" with a
// capital N; the running sets and task keys below must spell it the same way.
SimulatorApp app(const std::string& name, std::optional<std::string> version = std::nullopt) {
    SimulatorApp result;
    result.id = "com.example." + name;
    result.name = name;
    result.version = std::move(version);
    return result;
}

} // namespace

TEST(AppHeaderState, NameMenuAndStatusLine) {
    const auto notes = app("Notes", "2.1 (45)");
    const auto maps = app("Maps");
    struct Case {
        const char* what;
        std::optional<SimulatorApp> selected;
        std::vector<SimulatorApp> apps;
        std::set<std::string> running;
        std::string dump;
    };
    // The five values after the description are the selected app, the installed apps, the
    // identifiers of the running ones and the expected text. The menu appears with the second app:
    // a list of one gives a bare title, a list of two adds the arrow and one line per app.
    const std::vector<Case> cases = {
        {"one app, no menu, its version", notes, {notes}, {}, "[icon] Notes / Version 2.1 (45)\n"},
        // Running wins over the version.
        {"running", notes, {notes}, {"com.example.Notes"}, "[icon] Notes / Running\n"},
        {"no version, not running: the bundle identifier",
         maps,
         {maps},
         {},
         "[icon] Maps / com.example.Maps\n"},
        {"two apps: a menu marking the running ones",
         maps,
         {notes, maps},
         {"com.example.Notes"},
         "[icon] Maps ▾ / com.example.Maps\n  Notes (running)\n  Maps\n"},
        {"no app", std::nullopt, {}, {}, "No App\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(buildAppHeader(c.selected, c.apps, c.running)), c.dump) << c.what;
}

TEST(PermissionsSectionState, RowsButtonsAndToggle) {
    const auto notes = app("Notes");
    // Only two services have a known state. The others make lookup return nullopt, and their rows
    // below show none of the three symbols filled.
    std::map<PermissionService, PermissionAction> states{
        {PermissionService::camera, PermissionAction::revoke},
        {PermissionService::photos, PermissionAction::grant}};
    const auto lookup = [&](PermissionService service) -> std::optional<PermissionAction> {
        const auto found = states.find(service);
        return found == states.end() ? std::nullopt : std::optional(found->second);
    };
    // The last two arguments are the expanded list and work in progress: false and false give five
    // enabled rows here, true and true give fourteen disabled ones further down.
    const auto common = buildPermissionsSection(notes, std::string("U1"), lookup, false, false);
    EXPECT_EQ(dump(common),
              "Permissions / On every simulator with this app [All: Grant All Revoke All Reset All]\n"
              "  Notifications: checkmark.circle xmark.circle arrow.counterclockwise.circle\n"
              "  Camera: checkmark.circle xmark.circle.fill arrow.counterclockwise.circle\n"
              "  Photos: checkmark.circle.fill xmark.circle arrow.counterclockwise.circle\n"
              "  Location (While Using): checkmark.circle xmark.circle arrow.counterclockwise.circle\n"
              "  Contacts: checkmark.circle xmark.circle arrow.counterclockwise.circle\n"
              "  Show All 14\n");
    // The key is the simulator's identifier, a space and the app's identifier, so it changes when
    // either of them does.
    EXPECT_EQ(common.taskKey, "U1 com.example.Notes");
    // Only the notification buttons say that the simulator restarts.
    EXPECT_EQ(common.rows[0].buttons[0].hint, "Grant Notifications (restarts the simulator)");
    EXPECT_EQ(common.rows[1].buttons[1].hint, "Revoke Camera");
    EXPECT_TRUE(common.rows[1].buttons[1].isCurrent);

    const auto all = buildPermissionsSection(notes, std::nullopt, lookup, true, true);
    // An ASSERT, because the loop after it indexes allServices() by row number and relies on the
    // count being right.
    ASSERT_EQ(all.rows.size(), 14u);
    for (std::size_t index = 0; index < all.rows.size(); ++index)
        EXPECT_EQ(all.rows[index].service, permissions::allServices()[index]);
    EXPECT_EQ(all.toggleTitle, "Show Fewer");
    EXPECT_FALSE(all.isEnabled);
    // No simulator: the key starts with a space; the bulk value never changes.
    EXPECT_EQ(all.taskKey, " com.example.Notes");
    EXPECT_EQ(all.bulkValue, "All");
}

TEST(RecordButtonState, FollowsTheRecordingAndTheDevice) {
    const SimulatorDevice a{"A", "iPhone A", std::nullopt, "iOS"};
    // The two devices differ only in what is known of them. A filled set without the recording
    // capability means the device cannot record; an empty set means that nothing has been fetched
    // yet, and the button then stays enabled.
    const PhysicalDevice cannot{"D1", "Ada's iPhone", std::nullopt, std::nullopt, {"other"}};
    const PhysicalDevice unknown{"D2", "Bob's iPhone", std::nullopt, std::nullopt, {}};
    struct Case {
        const char* what;
        RecordButtonInputs inputs;
        RecordButtonState state;
    };
    // The inputs are the identifier being recorded, the saving flag, the selected identifier, the
    // simulator and the physical device. The expected state is whether the shown device is the one
    // recording, whether the button is enabled, and its hint. In the last case "A" records but
    // nothing is selected, so a missing selection must not count as a match.
    const std::vector<Case> cases = {
        {"idle", {std::nullopt, false, "A", a, std::nullopt}, {false, true, "Record screen (⌃⌥V)"}},
        {"recording this one", {"A", false, "A", a, std::nullopt}, {true, true, "Stop recording (⌃⌥V)"}},
        {"another device records", {"B", false, "A", a, std::nullopt}, {false, false, "Record screen (⌃⌥V)"}},
        {"saving", {std::nullopt, true, "A", a, std::nullopt}, {false, false, "Record screen (⌃⌥V)"}},
        {"device without the capability",
         {std::nullopt, false, "D1", std::nullopt, cannot},
         {false, false, "Screen recording · not supported by Ada's iPhone"}},
        {"capabilities not fetched yet",
         {std::nullopt, false, "D2", std::nullopt, unknown},
         {false, true, "Record screen (⌃⌥V)"}},
        {"no selection never matches",
         {"A", false, std::nullopt, std::nullopt, std::nullopt},
         {false, false, "Record screen (⌃⌥V)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildRecordButton(c.inputs), c.state) << c.what;
}

TEST(RecordingBarState, ElapsedTimeAndSaving) {
    // Both the start and the present moment are passed in, so the elapsed text is exact and does
    // not depend on when the test runs.
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    struct Case {
        std::chrono::seconds after;
        std::string elapsed;
    };
    // Hours show only once there is one, and the minutes are then padded: 3599 s is 59:59, while
    // 3662 s is 1 hour, 1 minute and 2 seconds, written 1:01:02.
    for (const auto& c : std::vector<Case>{{std::chrono::seconds(0), "0:00"},
                                           {std::chrono::seconds(65), "1:05"},
                                           {std::chrono::seconds(3599), "59:59"},
                                           {std::chrono::seconds(3600 + 62), "1:01:02"}}) {
        const auto state = buildRecordingBar(std::string("iPhone 16"), start, start + c.after);
        EXPECT_EQ(state, (RecordingBarState{false, "Recording", "iPhone 16", c.elapsed}));
    }
    // With no recording name and no start time the bar takes the recording as ended and being
    // saved, and leaves the name and the elapsed time empty.
    EXPECT_EQ(buildRecordingBar(std::nullopt, std::nullopt, start),
              (RecordingBarState{true, "Saving recording…", "", ""}));
}

TEST(ScreenshotOptionsState, EntriesFollowTheSettings) {
    // The three flags are the device frame, the clean status bar and copying to the clipboard, in
    // the order of the menu. Only the first is false, so a swap with either of the others would
    // show in the text.
    EXPECT_EQ(dump(buildScreenshotOptions(false, true, true, "Shots")),
              "Take Screenshot\nCopy Screenshot\n---\n[ ] Device Frame\n[x] Clean Status Bar\n[x] Copy to "
              "Clipboard\n---\nScreenshot Folder: Shots…\nShow Screenshots in Finder\n");
}

TEST(SimulatorBarState, StatusBarPresetsOnlyForADeviceThatCanSetThem) {
    SimulatorBarInputs inputs;
    inputs.physicalDevice = PhysicalDevice{
        "D1", "Ada's iPhone", std::nullopt, std::nullopt, {"com.apple.coredevice.feature.simulateStatusBar"}};
    inputs.hostName = "Simulator";
    const auto state = buildSimulatorBar(inputs);
    // The empty string stands for the separator between the four presets and the reset entry.
    EXPECT_EQ(state.statusBarMenu,
              (std::vector<std::string>{"Clean (9:41, Full Battery)", "Low Battery", "No Service", "Charging",
                                        "", "Reset Status Bar"}));
    EXPECT_TRUE(state.firstGroup[1].isMenu);
    // An empty capability set takes the presets away and gives the "not supported" help. The
    // record button reads the same empty set as not fetched yet and stays enabled, so the two
    // rules must not be merged.
    inputs.physicalDevice->capabilities.clear();
    EXPECT_TRUE(buildSimulatorBar(inputs).statusBarMenu.empty());
    EXPECT_EQ(buildSimulatorBar(inputs).firstGroup[1].help, "Status bar · not supported by Ada's iPhone");
    // The saving flag is enough to show the recording bar; no recording session is set in these
    // inputs.
    inputs.isSavingRecording = true;
    EXPECT_TRUE(buildSimulatorBar(inputs).showsRecordingBar);
}

TEST(PhysicalDeviceSectionState, LinksAndRecentList) {
    struct Case {
        const char* what;
        std::vector<std::string> recent;
        bool showsAll;
        std::string url;
        std::string dump;
    };
    const std::vector<std::string> three = {"myapp://a", "https://b.example", "myapp://c"};
    const std::vector<Case> cases = {
        {"nothing recent, empty field", {}, false, "", "Open URL / Open [off]\n"},
        {"two: no more row",
         {"myapp://a", "myapp://b"},
         false,
         "  myapp://x\t",
         "Open URL [Clear] / Open\n  myapp://a\n  myapp://b\n"},
        {"three: first two and Show More", three, false, "example.com",
         "Open URL [Clear] / Open [off]\n  myapp://a\n  https://b.example\n  Show More…\n"},
        {"three expanded", three, true, "https://example.com",
         "Open URL [Clear] / Open\n  myapp://a\n  https://b.example\n  myapp://c\n  Show Less\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(buildPhysicalDeviceSection(c.recent, c.showsAll, c.url)), c.dump) << c.what;
    // A link needs a scheme but not the two slashes, as the mailto address below shows. Blank text
    // and text without a scheme are refused.
    for (const auto* text : {"", "   ", "example.com", "not a url"})
        EXPECT_FALSE(canOpenLink(text)) << text;
    for (const auto* text : {"myapp://path", " https://example.com/x?y=1 ", "mailto:a@example.com"})
        EXPECT_TRUE(canOpenLink(text)) << text;
}

TEST(DeviceAppDataCardState, RowsFollowTheListAndTheWork) {
    const std::vector<DeviceApp> apps = {{"com.example.notes", "Notes", std::nullopt, std::nullopt},
                                         {"com.example.maps", "Maps", std::nullopt, std::nullopt}};
    DeviceSnapshot first{"ID-1",   "Before", "com.example.notes", "Ada", std::chrono::system_clock::now(),
                         1'200'000};
    // A copy that differs in identifier and name only, so the two rows can be told apart by name
    // and nothing else.
    DeviceSnapshot second = first;
    second.id = "ID-2";
    second.name = "After";
    struct Case {
        const char* what;
        std::vector<DeviceApp> apps;
        std::optional<std::string> appID;
        std::vector<DeviceSnapshot> snapshots;
        bool isLoading;
        std::optional<std::string> working;
        std::string dump;
    };
    // Work in progress turns the action rows off in both of the last two cases, but the spinner
    // moves: it sits in the app row for "Saving snapshot…" and in the download row for
    // "Downloading…". The "(last)" mark must follow the final row, which is Download while there
    // are no snapshots.
    const std::vector<Case> cases = {
        {"loading", {}, std::nullopt, {}, true, std::nullopt, "App Data / Loading apps… (spinner)\n"},
        {"no apps",
         {},
         std::nullopt,
         {},
         false,
         std::nullopt,
         "App Data / Apps you run from Xcode show up here.\n"},
        {"apps, no snapshots: download is last",
         apps,
         std::nullopt,
         {},
         false,
         std::nullopt,
         "App Data [Notes]\nSave Snapshot\nDownload (last)\n"},
        {"a picked app that is gone falls back to the first",
         apps,
         std::string("com.example.gone"),
         {first, second},
         false,
         std::nullopt,
         "App Data [Notes]\nSave Snapshot\nDownload\nBefore\nAfter (last)\n"},
        {"saving: spinner in the app row",
         apps,
         std::string("com.example.maps"),
         {first},
         false,
         std::string("Saving snapshot…"),
         "App Data (spinner) [Maps]\nSave Snapshot [off]\nDownload [off]\nBefore [off] (last)\n"},
        {"downloading: spinner in the download row",
         apps,
         std::nullopt,
         {},
         false,
         std::string("Downloading…"),
         "App Data [Notes]\nSave Snapshot [off]\nDownload (spinner) [off] (last)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(buildDeviceAppDataCard(c.apps, c.appID, c.snapshots, c.isLoading, c.working)), c.dump)
            << c.what;
    // Date and time, then the file-style size.
    const auto subtitle = snapshotSubtitle(first);
    // Only the end of the text is checked, because the date before it varies with the present time
    // and the locale. The size counts in decimal units: 1,200,000 bytes are 1.2 MB.
    EXPECT_NE(subtitle.find(" · 1.2 MB"), std::string::npos) << subtitle;
}

// A snapshot row's subtitle shows the date as the user's time locale writes it (German here, with
// LC_TIME and ICU's default time zone set as the environment would), then the file-style size.
TEST(DeviceAppDataCardState, SnapshotSubtitleDateFollowsTheLocale) {
    using namespace std::chrono;
    const testsupport::ScopedVariable time("LC_TIME", "de_DE.UTF-8");
    // LC_ALL takes precedence over LC_TIME, so a value inherited from the environment would hide
    // the German setting above.
    const testsupport::ScopedVariable all("LC_ALL", "");
    // createDefault hands over a copy that the caller owns, and adoptDefault takes over the zone
    // it is given, so the old one is kept here to be put back.
    const std::unique_ptr<icu::TimeZone> oldZone(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    // The moment is 09:30:45 UTC on 17 December. Berlin is one hour ahead in winter, which makes
    // it 10:30, and the subtitle leaves the seconds out.
    const DeviceSnapshot snapshot{
        "ID-1",   "Before", "com.example.notes", "Ada", sys_days{year{2026} / 12 / 17} + 9h + 30min + 45s,
        1'200'000};
    const auto subtitle = snapshotSubtitle(snapshot);
    // Put back before the check, so that a failure is reported with the usual zone in place again.
    // setDefault copies its argument; oldZone still owns and frees its own object.
    icu::TimeZone::setDefault(*oldZone);
    EXPECT_EQ(subtitle, "17.12.2026, 10:30 · 1.2 MB");
}
