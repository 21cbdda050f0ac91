#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"

// The view states of the side panel's root and of its simulator bar: plain values built from the
// selection and the device lists, which the widgets draw and the tests dump as text. Building one
// has no side effects.
namespace PanelViews {

// What the root view is given on each evaluation.
struct RootViewInputs {
    bool isCollapsed = false;
    bool isDropTargeted = false;
    std::optional<SimulatorDevice> simulator;
    std::optional<PhysicalDevice> physicalDevice;
    std::optional<SimulatorApp> app;
    std::string hostName;
};

enum class PanelContent { collapsedTab, physicalDevice, app, empty };

struct EmptyState {
    std::string title;
    std::string symbol;
    std::string description;
    bool operator==(const EmptyState&) const = default;
};

struct DropHighlightState {
    std::string symbol = "tray.and.arrow.down.fill";
    std::string title;
    std::string subtitle;
    bool operator==(const DropHighlightState&) const = default;
};

struct RootViewState {
    PanelContent content = PanelContent::empty;
    std::string tabHelp;                  // collapsed tab only
    std::optional<EmptyState> emptyState; // content == empty
    std::string footer;                   // not collapsed
    // The drag feedback, in both states: the content blurs and dims, the highlight lies on top.
    double blurRadius = 0;
    double contentOpacity = 1;
    std::optional<DropHighlightState> dropHighlight;
    bool operator==(const RootViewState&) const = default;
};

RootViewState buildRootView(const RootViewInputs& inputs);
// The title and subtitle of the drop highlight for `device` (the name the drop goes to).
DropHighlightState dropHighlight(const std::optional<std::string>& device, bool physical);
std::string footerText(bool physical);
std::string dump(const RootViewState& state);

// What the simulator bar is given on each evaluation.
struct SimulatorBarInputs {
    std::optional<SimulatorDevice> simulator;
    std::optional<PhysicalDevice> physicalDevice;
    std::optional<SimulatorApp> app;
    std::vector<SimulatorDevice> simulators;
    std::vector<PhysicalDevice> physicalDevices;
    bool canReadTitles = true;
    std::string hostName;
    bool slowAnimations = false;
    bool showsLanguage = false;
    bool isRecording = false; // a recording runs, of any device
    bool isSavingRecording = false;
};

enum class HintAlignment { leading, center, trailing };

enum class Tool { screenshot, statusBar, media, language, shake, slowAnimations, memoryWarning, collapse };

struct ToolState {
    Tool tool;
    std::string symbol;
    std::string help;
    bool isEnabled = true;
    bool isOn = false;
    HintAlignment alignment = HintAlignment::leading;
    bool isMenu = false;
    bool operator==(const ToolState&) const = default;
};

struct PickerEntry {
    std::string title;
    std::string deviceID; // what a choice writes to the selection's device override
    bool operator==(const PickerEntry&) const = default;
};

struct SimulatorBarState {
    std::string title;
    std::string subtitle;
    bool hasPicker = false; // two or more devices: the title opens the picker
    std::vector<PickerEntry> pickerSimulators;
    std::vector<PickerEntry> pickerDevices; // its section shows only when not empty
    std::string shortcutsHint;
    std::vector<std::string> shortcutTitles;
    ToolState collapse;
    bool isToolRowEnabled = true;
    std::vector<ToolState> firstGroup;
    std::vector<ToolState> secondGroup;
    // The status-bar tool's menu (a connected device that can set its status bar), and the media
    // tool's menu.
    std::vector<std::string> statusBarMenu;
    std::vector<std::string> mediaMenu;
    // While a recording runs or is saved.
    bool showsRecordingBar = false;
    bool showsLanguageSection = false;
    std::optional<std::string> accessibilityNote;
    std::optional<std::string> accessibilityHelp;
    bool operator==(const SimulatorBarState&) const = default;
};

// The conditions the tools depend on.
bool isPhysical(const SimulatorBarInputs& inputs);
bool isOtherPlatform(const SimulatorBarInputs& inputs);
bool simulatorToolsOff(const SimulatorBarInputs& inputs);
// `help` with the reason a simulator-only tool is off.
std::string availabilityHelp(const SimulatorBarInputs& inputs, const std::string& help);

SimulatorBarState buildSimulatorBar(const SimulatorBarInputs& inputs);
// The menu title of a connected device's status-bar preset, also its success toast.
std::string presetTitle(PhysicalDeviceTools::StatusBarPreset preset);
std::string dump(const SimulatorBarState& state);

} // namespace PanelViews
