#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/push/ActionWindowState.h"

// What one simulator action window shows, built from its state, the app list, the presets and the
// history: the pickers, the composer's send row, and the two lists. The window draws exactly this.
struct ActionScaffoldViewModel {
    struct Row {
        std::string symbol; // "bell.badge" or "link"
        std::string title;
        std::string subtitle;
        bool runEnabled = false; // presets only
        bool operator==(const Row&) const = default;
    };
    // The target row.
    bool showsIcon = false;
    std::vector<std::pair<std::string, std::string>> appItems; // (id, name)
    std::optional<std::string> selectedAppID;
    std::vector<std::pair<std::string, std::string>> simulatorItems; // (udid, device name)
    std::optional<std::string> selectedUDID; // none when state.udid is none or not an install
    bool simulatorPickerEnabled = false;
    // The composer.
    std::optional<std::string> payloadProblem; // push window
    std::string validationText;
    std::string validationSymbol;
    std::string sendTitle;
    std::string sendSymbol;
    bool sendEnabled = false;
    bool saveEnabled = false;
    // The lists; a list with no rows is not shown.
    std::vector<Row> presets;
    std::vector<SimulatorActions::Preset> presetEntries;
    std::vector<Row> recent;
    std::vector<SimulatorActions::Recent> recentEntries;

    static ActionScaffoldViewModel
    make(ActionWindowKind kind, const ActionWindowState& state, const std::vector<SimulatorApp>& apps,
         const SimulatorActions::Presets& presets, const std::vector<SimulatorActions::Recent>& history,
         const std::string& presetName, std::chrono::system_clock::time_point now);

    // A text dump of everything above, one line each (tests compare it).
    std::string dump() const;
};

inline constexpr const char* recentListTitle = "Recent · ⌃⌥⌘R repeats the latest";
inline constexpr const char* deepLinkHelp =
    "Opens the URL like tapping a link. Custom schemes open the app that "
    "registered them; universal links need the associated domain.";
