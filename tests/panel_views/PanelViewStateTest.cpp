/*
 * Tests the functions that turn plain input structs into the state the panel draws, with no
 * widgets involved. A test fills RootViewInputs or SimulatorBarInputs, hands it to buildRootView
 * or buildSimulatorBar, and compares the result, mostly as the text dump makes of it, so one
 * string covers content, order and wording together. The helpers derive ids from names, which lets
 * the expected strings spell them out. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/panel_views/PanelViewState.h"

using namespace PanelViews;

namespace {

// The id follows from the name, so "iPhone 16" gets "UDID-iPhone 16", the value the picker lines
// below expect. The platform matters as well: with "watchOS" the bar turns its tools off.
SimulatorDevice simulator(const std::string& name, const std::string& platform = "iOS") {
    return {"UDID-" + name, name, std::nullopt, platform};
}

// Both defaults select a fallback: without a model the subtitle reads "Connected Device", and
// without capabilities the status bar tool is disabled.
PhysicalDevice device(const std::string& name, std::optional<std::string> model = std::nullopt,
                      std::set<std::string> capabilities = {}) {
    return {"ID-" + name, name, std::move(model), std::nullopt, std::move(capabilities)};
}

SimulatorApp app(const std::string& name) {
    SimulatorApp result;
    result.id = "com.example." + name;
    result.name = name;
    return result;
}

} // namespace

// The inputs are filled by position: collapsed, drop targeted, simulator, physical device, app,
// host name. The two leading bools are easy to swap without a compile error.
TEST(PanelRootView, ContentFollowsTheSelection) {
    struct Case {
        const char* what;
        RootViewInputs inputs;
        std::string dump;
    };
    // The rows walk through the order of precedence: collapsed replaces everything, footer
    // included; then a device, then a simulator with an app, then one without, then nothing. The
    // host name shows up in the "nothing" row's text, which is why that row uses an unusual one.
    const std::vector<Case> cases = {
        {"nothing",
         {false, false, {}, {}, {}, "Vuveru Roz"},
         "empty: iphone.slash No Simulator Running / Start a simulator in Vuveru Roz.\n"
         "footer: Drop files or links here\n"},
        {"simulator without apps",
         {false, false, simulator("iPhone 16"), {}, {}, "Simulator"},
         "empty: square.dashed No Apps Installed / Install an app on iPhone 16 to control it here.\n"
         "footer: Drop files or links here\n"},
        {"simulator with an app",
         {false, false, simulator("iPhone 16"), {}, app("Notes"), "Simulator"},
         "app sections\nfooter: Drop files or links here\n"},
        // A connected device wins over the running simulators.
        {"device",
         {false, false, simulator("iPhone 16"), device("Ada's iPhone"), app("Notes"), "Simulator"},
         "device section\nfooter: Drop links here to open them\n"},
        {"collapsed",
         {true, false, simulator("iPhone 16"), {}, app("Notes"), "Simulator"},
         "collapsed tab: Show Marrowind\n"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's label
    // tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(dump(buildRootView(c.inputs)), c.dump) << c.what;
}

// A drag adds the highlight after the usual dump and leaves the content and footer lines as they
// were. The wording depends on the target: a simulator takes files and links, a device links
// alone.
TEST(PanelRootView, DropTargetingBlursAndNamesTheTarget) {
    struct Case {
        const char* what;
        RootViewInputs inputs;
        std::string dump;
    };
    const std::vector<Case> cases = {
        {"simulator",
         {false, true, simulator("iPhone 16"), {}, {}, "Simulator"},
         "empty: square.dashed No Apps Installed / Install an app on iPhone 16 to control it here.\n"
         "footer: Drop files or links here\n"
         "drop (blur 8, opacity 0.35): Drop on iPhone 16 / Push payloads, certificates, photos and videos, "
         "apps, or links\n"},
        {"device",
         {false, true, {}, device("Ada's iPhone"), {}, "Simulator"},
         "device section\nfooter: Drop links here to open them\n"
         "drop (blur 8, opacity 0.35): Drop links on Ada's iPhone / They open on the device. Files need a "
         "simulator.\n"},
        // The collapsed tab takes drops too.
        {"collapsed, nothing selected",
         {true, true, {}, {}, {}, "Simulator"},
         "collapsed tab: Show Marrowind\n"
         "drop (blur 8, opacity 0.35): Drop on the simulator / Push payloads, certificates, photos and "
         "videos, "
         "apps, or links\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(buildRootView(c.inputs)), c.dump) << c.what;
    // No row above has a device without a name, so the fallback wording is checked by calling the
    // function directly. The flag picks the device text; the collapsed row covers the matching
    // "the simulator" fallback.
    EXPECT_EQ(dropHighlight(std::nullopt, true).title, "Drop links on the device");
}

// The picker appears once there is more than one thing to choose from, counting simulators and
// devices together: one simulator gives none, while one simulator plus one device, or two devices,
// give one.
TEST(SimulatorBar, HeaderAndPicker) {
    SimulatorBarInputs none;
    none.hostName = "Vuveru Roz";
    auto state = buildSimulatorBar(none);
    EXPECT_EQ(state.title, "No Device");
    EXPECT_EQ(state.subtitle, "Start a simulator in Vuveru Roz");
    EXPECT_FALSE(state.hasPicker);
    EXPECT_FALSE(state.isToolRowEnabled);
    EXPECT_EQ(state.shortcutsHint, "Shortcuts while Vuveru Roz is in front");
    // Must be an ASSERT, because front() and back() on an empty list would be undefined behaviour.
    ASSERT_EQ(state.shortcutTitles.size(), 10u);
    EXPECT_EQ(state.shortcutTitles.front(), "⌃⌥N  Cycle Network Speed");
    EXPECT_EQ(state.shortcutTitles.back(), "⌃⌘M  Simulate Memory Warning");

    SimulatorBarInputs one;
    one.simulator = simulator("iPhone 16");
    one.simulators = {*one.simulator};
    state = buildSimulatorBar(one);
    // Cuts the dump at its first line break to compare the header alone. The missing ▾ after the
    // name shows that a single simulator gets no picker.
    EXPECT_EQ(dump(state).substr(0, dump(state).find('\n')), "iPhone 16 / Simulator");
    EXPECT_TRUE(state.isToolRowEnabled);

    // The copy keeps iPhone 16 in the list of simulators while the selected simulator is cleared
    // below, so the picker must offer it although the device is the one shown.
    SimulatorBarInputs two = one;
    two.physicalDevice = device("Ada's iPhone");
    two.simulator.reset();
    two.physicalDevices = {*two.physicalDevice};
    state = buildSimulatorBar(two);
    // Everything before the tool row is compared: the header with its ▾, then one line per group
    // with each entry as name=id.
    EXPECT_EQ(dump(state).substr(0, dump(state).find("tools")),
              "Ada's iPhone ▾ / Connected Device\nSimulators: iPhone 16=UDID-iPhone 16\n"
              "Connected Devices: Ada's iPhone=ID-Ada's iPhone\n");

    SimulatorBarInputs devicesOnly;
    // A has a model and B has none; selecting A puts "iPhone 15" in the subtitle in place of
    // "Connected Device".
    devicesOnly.physicalDevices = {device("A", "iPhone 15"), device("B")};
    devicesOnly.physicalDevice = devicesOnly.physicalDevices[0];
    state = buildSimulatorBar(devicesOnly);
    EXPECT_EQ(state.subtitle, "iPhone 15");
    EXPECT_TRUE(state.hasPicker);
    EXPECT_TRUE(state.pickerSimulators.empty());
    EXPECT_EQ(state.pickerDevices.size(), 2u);
}

// The dump prints the first group, the "|" divider, then the second group. Hints of the first are
// leading and those of the second trailing, so bubbles open towards the middle of the row.
TEST(SimulatorBar, ToolRowPerDevice) {
    SimulatorBarInputs ios;
    ios.simulator = simulator("iPhone 16");
    ios.app = app("Notes");
    ios.slowAnimations = true;
    ios.showsLanguage = true;
    // The globe is on and the language section follows because showsLanguage is set and there is
    // an app.
    EXPECT_EQ(dump(buildSimulatorBar(ios)),
              "iPhone 16 / Simulator\n"
              "tools:\n"
              "  camera (menu) hint leading: Screenshot (⌃⌥S) · hold for options\n"
              "  menubar.rectangle hint leading: Customize status bar\n"
              "  photo.stack (menu) hint leading: Add photos, videos, or contacts\n"
              "  globe [on] hint leading: Language and region\n"
              "  |\n"
              "  iphone.radiowaves.left.and.right hint trailing: Shake gesture (⌃⌘Z)\n"
              "  tortoise [on] hint trailing: Slow animations are on\n"
              "  memorychip hint trailing: Simulate memory warning (⌃⌘M)\n"
              "language section\n");

    // The same flags as the iOS case, yet no tool is marked [on] and the language section is gone:
    // the platform overrides the toggles. The camera alone stays enabled.
    SimulatorBarInputs watch;
    watch.simulator = simulator("Apple Watch", "watchOS");
    watch.app = app("Notes");
    watch.showsLanguage = true;
    watch.slowAnimations = true;
    EXPECT_EQ(
        dump(buildSimulatorBar(watch)),
        "Apple Watch / Simulator\n"
        "tools:\n"
        "  camera (menu) hint leading: Screenshot (⌃⌥S) · hold for options\n"
        "  menubar.rectangle [off] hint leading: Status bar · iPhone and iPad only\n"
        "  photo.stack (menu) [off] hint leading: Add photos, videos, or contacts · iPhone and iPad only\n"
        "  globe [off] hint leading: Language and region · iPhone and iPad only\n"
        "  |\n"
        "  iphone.radiowaves.left.and.right [off] hint trailing: Shake gesture (⌃⌘Z) · iPhone and iPad only\n"
        "  tortoise [off] hint trailing: Slow animations are on · iPhone and iPad only\n"
        "  memorychip [off] hint trailing: Simulate memory warning (⌃⌘M) · iPhone and iPad only\n");

    SimulatorBarInputs phone;
    // This capability is what turns the status bar tool into a menu of presets; the plain device
    // further down lacks it and gets a disabled tool.
    phone.physicalDevice =
        device("Ada's iPhone", "iPhone 15", {"com.apple.coredevice.feature.simulateStatusBar"});
    phone.showsLanguage = true;
    // Unreadable titles add the note at the end of the dump and the longer accessibility help,
    // which the dump leaves out and is therefore checked separately.
    phone.canReadTitles = false;
    phone.hostName = "Simulator";
    const auto state = buildSimulatorBar(phone);
    EXPECT_EQ(dump(state),
              "Ada's iPhone / iPhone 15\n"
              "tools:\n"
              "  camera (menu) hint leading: Screenshot (⌃⌥S) · hold for options\n"
              "  menubar.rectangle (menu) hint leading: Status bar presets\n"
              "  photo.stack (menu) [off] hint leading: Add photos, videos, or contacts · simulators "
              "only\n"
              "  globe [off] hint leading: Language and region · simulators only\n"
              "  |\n"
              "  iphone.radiowaves.left.and.right [off] hint trailing: Shake gesture (⌃⌘Z) · "
              "simulators only\n"
              "  tortoise [off] hint trailing: Slow animations · simulators only\n"
              "  memorychip [off] hint trailing: Simulate memory warning (⌃⌘M) · simulators only\n"
              "status bar menu: Clean (9:41, Full Battery) Low Battery No Service Charging --- Reset "
              "Status Bar\n"
              "note: Follow the device shown in Simulator\n");
    EXPECT_EQ(*state.accessibilityHelp,
              "Needs Accessibility access to read Simulator’s window title. Without it, "
              "the panel uses the most recently started simulator.");

    // A device without the status-bar capability, and an iOS simulator without apps.
    SimulatorBarInputs plain;
    plain.physicalDevice = device("Old iPhone");
    // Index 1 is the status bar tool, after the camera. Its help names the device, since the limit
    // lies with this one and not with all devices.
    EXPECT_EQ(buildSimulatorBar(plain).firstGroup[1],
              (ToolState{Tool::statusBar, "menubar.rectangle", "Status bar · not supported by Old iPhone",
                         false, false, HintAlignment::leading}));
    SimulatorBarInputs empty;
    empty.simulator = simulator("iPhone 16");
    empty.showsLanguage = true;
    const auto noApps = buildSimulatorBar(empty);
    // Index 3 is the language tool. Asking for the section is not enough: without an app the tool
    // is disabled and the section stays closed.
    EXPECT_EQ(noApps.firstGroup[3].help, "Language and region · install an app first");
    EXPECT_FALSE(noApps.firstGroup[3].isEnabled);
    EXPECT_FALSE(noApps.showsLanguageSection);
}
