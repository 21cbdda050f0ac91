/*
 * Keeps the shortcuts in one static table that every caller reads by reference, and sends a
 * request for the clean status bar to the tool that fits the kind of device.
 */
#include "app/tracking/DeviceHubShortcuts.h"

#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"

namespace DeviceHubShortcuts {

namespace {
// Masks are sums of the modifier bits: 0x1000 + 0x0800 = 0x1800 here, and 0x1000 + 0x0100 = 0x1100
// below.
constexpr std::uint32_t controlOption = 0x1800;
constexpr std::uint32_t controlCommand = 0x1100;
} // namespace

const std::vector<ShortcutKeys>& shortcutKeys() {
    // Built on the first call and kept until exit, so callers may hold the reference.
    static const std::vector<ShortcutKeys> table{
        {"⌃⌥N", "Cycle Network Speed", 45, controlOption},
        {"⌃⌥S", "Take Screenshot", 1, controlOption},
        {"⌃⌥C", "Copy Screenshot", 8, controlOption},
        {"⌃⌥V", "Start or Stop Screen Recording", recordingKeyCode, controlOption},
        {"⌃⌥R", "Repeat Last Deep Link or Push", 15, controlOption},
        {"⌃⌥P", "Show or Hide Side Panel", 35, controlOption},
        {"⌃⌥D", "Clean DerivedData", 2, controlOption},
        {"⌃⌘Z", "Shake Gesture", 6, controlCommand},
        {"⌃⌘A", "Switch Light and Dark Appearance", 0, controlCommand},
        {"⌃⌘M", "Simulate Memory Warning", 46, controlCommand},
    };
    return table;
}

bool applyCleanStatusBar(const std::string& udid, bool physical) {
    if (physical)
        return PhysicalDeviceTools::applyStatusBarPreset(PhysicalDeviceTools::StatusBarPreset::screenshot,
                                                         udid, false);
    return DeviceTools::overrideStatusBar(DeviceTools::StatusBar{}, udid);
}

} // namespace DeviceHubShortcuts
