#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The host-window shortcuts as data, and the clean status bar that screenshots and recordings
// apply. The keys' actions live with the front end that registers them; the panel's and the
// menu's shortcut lists show this table.
namespace DeviceHubShortcuts {

// One shortcut: the keys as shown ("⌃⌥S"), what it does, and the platform's virtual key code
// (ANSI layout) and modifier mask (control 0x1000, option 0x0800, command 0x0100, added).
struct ShortcutKeys {
    std::string keys;
    std::string title;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    bool operator==(const ShortcutKeys&) const = default;
};

// The ten shortcuts, in the order their hot keys are made.
const std::vector<ShortcutKeys>& shortcutKeys();
// The key code of the recording shortcut, the one key that stays on while a recording runs.
constexpr std::uint32_t recordingKeyCode = 9;

// Gives the device the clean status bar: a connected device (`physical`) the "screenshot" preset,
// not remembered among its applied presets; a simulator 9:41, Wi-Fi with 3 bars, 4 cellular bars,
// no operator and a charged battery at 100 %. Answers whether the command succeeded. Blocks on the
// child process: background only.
bool applyCleanStatusBar(const std::string& udid, bool physical);

} // namespace DeviceHubShortcuts
