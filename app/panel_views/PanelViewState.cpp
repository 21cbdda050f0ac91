/*
 * Turns the current selection and device lists into display values for the panel root and the
 * simulator bar, and prints those values as text. Both builders start from a default state, work
 * out which kind of device is selected, and fill in the parts that apply. In the bar, small
 * predicates decide once whether simulator tools are off, and the tool entries take both their
 * enabled flag and their help text from that answer. Nothing is kept between calls, so changed
 * input means building a new state.
 */
#include "app/panel_views/PanelViewState.h"

#include <sstream>

#include "app/tracking/DeviceHubShortcuts.h"

namespace PanelViews {

namespace {

const char* const statusBarCapability = "com.apple.coredevice.feature.simulateStatusBar";

const char* alignmentName(HintAlignment alignment) {
    switch (alignment) {
    case HintAlignment::leading:
        return "leading";
    case HintAlignment::center:
        return "center";
    case HintAlignment::trailing:
        return "trailing";
    }
    return "";
}

// Marks appear only where a tool differs from an enabled, switched-off, plain button. The
// screenshot tool therefore prints as "camera (menu) hint leading: " followed by its help text.
void dumpTool(std::ostringstream& out, const ToolState& tool) {
    out << "  " << tool.symbol << (tool.isMenu ? " (menu)" : "") << (tool.isEnabled ? "" : " [off]")
        << (tool.isOn ? " [on]" : "") << " hint " << alignmentName(tool.alignment) << ": " << tool.help
        << "\n";
}

} // namespace

DropHighlightState dropHighlight(const std::optional<std::string>& device, bool physical) {
    DropHighlightState state;
    if (physical) {
        state.title = "Drop links on " + device.value_or("the device");
        state.subtitle = "They open on the device. Files need a simulator.";
    } else {
        state.title = "Drop on " + device.value_or("the simulator");
        state.subtitle = "Push payloads, certificates, photos and videos, apps, or links";
    }
    return state;
}

std::string footerText(bool physical) {
    return physical ? "Drop links here to open them" : "Drop files or links here";
}

// The first match decides the content: collapsed, then connected device, then app, then one of two
// empty states. The empty branches set just emptyState, because content already starts as
// PanelContent::empty; changing that default would break them.
RootViewState buildRootView(const RootViewInputs& inputs) {
    RootViewState state;
    const bool physical = inputs.physicalDevice.has_value();
    if (inputs.isCollapsed) {
        state.content = PanelContent::collapsedTab;
        state.tabHelp = "Show Marrowind";
    } else {
        state.footer = footerText(physical);
        if (physical)
            state.content = PanelContent::physicalDevice;
        else if (inputs.app)
            state.content = PanelContent::app;
        else if (!inputs.simulator)
            state.emptyState = EmptyState{"No Simulator Running", "iphone.slash",
                                          "Start a simulator in " + inputs.hostName + "."};
        else
            state.emptyState = EmptyState{
                "No Apps Installed", "square.dashed",
                "Install an app on " +
                    (inputs.simulator->name.empty() ? std::string("the simulator") : inputs.simulator->name) +
                    " to control it here."};
    }
    // Runs after the content is chosen and leaves it alone, so the highlight can lie over a
    // collapsed tab as well as over an empty state. With no device selected the name stays unset,
    // and dropHighlight says "Drop on the simulator".
    if (inputs.isDropTargeted) {
        state.blurRadius = 8;
        state.contentOpacity = 0.35;
        std::optional<std::string> device;
        if (inputs.simulator)
            device = inputs.simulator->name;
        else if (inputs.physicalDevice)
            device = inputs.physicalDevice->name;
        state.dropHighlight = dropHighlight(device, physical);
    }
    return state;
}

std::string dump(const RootViewState& state) {
    std::ostringstream out;
    switch (state.content) {
    case PanelContent::collapsedTab:
        out << "collapsed tab: " << state.tabHelp << "\n";
        break;
    case PanelContent::physicalDevice:
        out << "device section\n";
        break;
    case PanelContent::app:
        out << "app sections\n";
        break;
    case PanelContent::empty:
        // Dereferenced without a check: content == empty requires emptyState to be set.
        // buildRootView keeps that pairing; a state filled by hand must do so too, since content
        // defaults to empty.
        out << "empty: " << state.emptyState->symbol << " " << state.emptyState->title << " / "
            << state.emptyState->description << "\n";
        break;
    }
    if (!state.footer.empty())
        out << "footer: " << state.footer << "\n";
    if (state.dropHighlight)
        out << "drop (blur " << state.blurRadius << ", opacity " << state.contentOpacity
            << "): " << state.dropHighlight->title << " / " << state.dropHighlight->subtitle << "\n";
    return out.str();
}

bool isPhysical(const SimulatorBarInputs& inputs) {
    return inputs.physicalDevice.has_value();
}

// A connected device takes precedence, and having no simulator does not count as another platform.
// The comparison is exact: a selected simulator with platform "iOS" gives false, "tvOS" gives
// true.
bool isOtherPlatform(const SimulatorBarInputs& inputs) {
    return !inputs.physicalDevice && inputs.simulator && inputs.simulator->platform != "iOS";
}

// With no device at all this is false, so the tools keep their own enabled flags;
// buildSimulatorBar turns the whole row off through isToolRowEnabled instead.
bool simulatorToolsOff(const SimulatorBarInputs& inputs) {
    return isPhysical(inputs) || isOtherPlatform(inputs);
}

// At most one suffix is added, since isOtherPlatform is false whenever a connected device is set.
// For a connected device, "Shake gesture (⌃⌘Z)" becomes "Shake gesture (⌃⌘Z) · simulators only".
std::string availabilityHelp(const SimulatorBarInputs& inputs, const std::string& help) {
    if (isOtherPlatform(inputs))
        return help + " · iPhone and iPad only";
    if (isPhysical(inputs))
        return help + " · simulators only";
    return help;
}

SimulatorBarState buildSimulatorBar(const SimulatorBarInputs& inputs) {
    SimulatorBarState state;
    const bool physical = isPhysical(inputs);
    const bool otherPlatform = isOtherPlatform(inputs);
    const bool toolsOff = simulatorToolsOff(inputs);
    const bool noDevice = !inputs.simulator && !inputs.physicalDevice;

    // Header.
    if (inputs.simulator)
        state.title = inputs.simulator->name;
    else if (inputs.physicalDevice)
        state.title = inputs.physicalDevice->name;
    else
        state.title = "No Device";
    if (physical)
        state.subtitle = inputs.physicalDevice->model.value_or("Connected Device");
    else if (inputs.simulator)
        state.subtitle = "Simulator";
    else
        state.subtitle = "Start a simulator in " + inputs.hostName;
    // Both lists count together: one simulator plus one connected device makes 2 and gives a
    // picker. With a single device the picker lists stay empty.
    state.hasPicker = inputs.simulators.size() + inputs.physicalDevices.size() >= 2;
    if (state.hasPicker) {
        for (const auto& simulator : inputs.simulators)
            state.pickerSimulators.push_back({simulator.name, simulator.udid});
        for (const auto& device : inputs.physicalDevices)
            state.pickerDevices.push_back({device.name, device.id});
    }
    state.shortcutsHint = "Shortcuts while " + inputs.hostName + " is in front";
    for (const auto& shortcut : DeviceHubShortcuts::shortcutKeys())
        state.shortcutTitles.push_back(shortcut.keys + "  " + shortcut.title);
    // ToolState is filled by position: after the help text come isEnabled, isOn and the alignment,
    // then isMenu, which is false when left out. Swapping the two adjacent bools in the struct
    // would still compile and change their meaning here.
    state.collapse = {Tool::collapse, "sidebar.right", "Collapse the panel",
                      true,           false,           HintAlignment::trailing};

    // Tool row.
    state.isToolRowEnabled = !noDevice;
    state.firstGroup.push_back({Tool::screenshot, "camera", "Screenshot (⌃⌥S) · hold for options", true,
                                false, HintAlignment::leading, true});
    if (physical) {
        const auto& capabilities = inputs.physicalDevice->capabilities;
        // For a connected device the tool is a menu only if the device lists the capability.
        // Otherwise it is shown disabled with the device's name in the hint, and statusBarMenu
        // stays empty, as it also does for simulators.
        if (capabilities.contains(statusBarCapability)) {
            state.firstGroup.push_back({Tool::statusBar, "menubar.rectangle", "Status bar presets", true,
                                        false, HintAlignment::leading, true});
            for (const auto preset : PhysicalDeviceTools::allStatusBarPresets)
                state.statusBarMenu.push_back(presetTitle(preset));
            // The empty string separates the presets from the reset entry; dump prints it as
            // "---".
            state.statusBarMenu.push_back("");
            state.statusBarMenu.push_back("Reset Status Bar");
        } else
            state.firstGroup.push_back({Tool::statusBar, "menubar.rectangle",
                                        "Status bar · not supported by " + inputs.physicalDevice->name, false,
                                        false, HintAlignment::leading});
    } else {
        state.firstGroup.push_back(
            {Tool::statusBar, "menubar.rectangle",
             otherPlatform ? "Status bar · iPhone and iPad only" : "Customize status bar", !otherPlatform,
             false, HintAlignment::leading});
    }
    state.firstGroup.push_back({Tool::media, "photo.stack",
                                availabilityHelp(inputs, "Add photos, videos, or contacts"), !toolsOff, false,
                                HintAlignment::leading, true});
    // The install hint appears just when an app is the one thing lacking. If the tools are off,
    // the platform or device reason is given instead, since installing an app would not enable the
    // tool.
    std::string languageHelp;
    if (inputs.app)
        languageHelp = availabilityHelp(inputs, "Language and region");
    else if (!toolsOff)
        languageHelp = "Language and region · install an app first";
    else
        languageHelp = availabilityHelp(inputs, "Language and region");
    state.firstGroup.push_back({Tool::language, "globe", languageHelp, !toolsOff && inputs.app.has_value(),
                                inputs.showsLanguage && !toolsOff, HintAlignment::leading});

    state.secondGroup.push_back({Tool::shake, "iphone.radiowaves.left.and.right",
                                 availabilityHelp(inputs, "Shake gesture (⌃⌘Z)"), !toolsOff, false,
                                 HintAlignment::trailing});
    // The on mark is combined with !toolsOff, so a slowAnimations flag that is still set does not
    // light up a disabled tool.
    state.secondGroup.push_back(
        {Tool::slowAnimations, "tortoise",
         availabilityHelp(inputs, inputs.slowAnimations ? "Slow animations are on" : "Slow animations"),
         !toolsOff, inputs.slowAnimations && !toolsOff, HintAlignment::trailing});
    state.secondGroup.push_back({Tool::memoryWarning, "memorychip",
                                 availabilityHelp(inputs, "Simulate memory warning (⌃⌘M)"), !toolsOff, false,
                                 HintAlignment::trailing});

    state.mediaMenu = {"Sample Media", "Photos, Videos, or Contacts…"};
    state.showsRecordingBar = inputs.isRecording || inputs.isSavingRecording;
    // A showsLanguage that is still set has no effect while the tools are off or no app is
    // selected.
    state.showsLanguageSection = inputs.showsLanguage && !toolsOff && inputs.app.has_value();
    if (!inputs.canReadTitles) {
        state.accessibilityNote = "Follow the device shown in " + inputs.hostName;
        state.accessibilityHelp =
            "Needs Accessibility access to read " + inputs.hostName +
            "’s window title. Without it, the panel uses the most recently started simulator.";
    }
    return state;
}

// A value outside the enum yields an empty title, which dump would print as a separator in the
// status bar menu, so a new preset needs a case here.
std::string presetTitle(PhysicalDeviceTools::StatusBarPreset preset) {
    switch (preset) {
    case PhysicalDeviceTools::StatusBarPreset::screenshot:
        return "Clean (9:41, Full Battery)";
    case PhysicalDeviceTools::StatusBarPreset::lowBattery:
        return "Low Battery";
    case PhysicalDeviceTools::StatusBarPreset::noService:
        return "No Service";
    case PhysicalDeviceTools::StatusBarPreset::charging:
        return "Charging";
    }
    return {};
}

// Optional parts are printed only when they apply, while both tool groups are printed each time
// with "|" between them. The collapse tool, shortcuts, media menu and accessibility help are left
// out, so comparing this text does not notice changes to them.
std::string dump(const SimulatorBarState& state) {
    std::ostringstream out;
    out << state.title << (state.hasPicker ? " ▾" : "") << " / " << state.subtitle << "\n";
    if (state.hasPicker) {
        out << "Simulators:";
        for (const auto& entry : state.pickerSimulators)
            out << " " << entry.title << "=" << entry.deviceID;
        out << "\n";
        if (!state.pickerDevices.empty()) {
            out << "Connected Devices:";
            for (const auto& entry : state.pickerDevices)
                out << " " << entry.title << "=" << entry.deviceID;
            out << "\n";
        }
    }
    out << "tools" << (state.isToolRowEnabled ? "" : " [row off]") << ":\n";
    for (const auto& tool : state.firstGroup)
        dumpTool(out, tool);
    out << "  |\n";
    for (const auto& tool : state.secondGroup)
        dumpTool(out, tool);
    if (!state.statusBarMenu.empty()) {
        out << "status bar menu:";
        for (const auto& title : state.statusBarMenu)
            out << " " << (title.empty() ? "---" : title);
        out << "\n";
    }
    if (state.showsRecordingBar)
        out << "recording bar\n";
    if (state.showsLanguageSection)
        out << "language section\n";
    if (state.accessibilityNote)
        out << "note: " << *state.accessibilityNote << "\n";
    return out.str();
}

} // namespace PanelViews
