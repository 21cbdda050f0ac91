#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/network/SetupGuide.h"

// What the setup guide's window shows, built from the guide alone: the step indicator, the page
// of the current phase, the bottom bar. The window draws it and calls the guide's operations.
struct SetupGuideViewState {
    struct Step {
        SetupGuide::Phase phase;
        std::string title;
        std::string symbol; // "checkmark.circle.fill", "circle.inset.filled" or "circle"
        bool current = false;
        bool confirmed = false;
        bool enabled = false;
    };
    struct StepRow {
        int number;
        std::string symbol;
        std::string text;
    };
    // The approval line of the two approval pages.
    struct Status {
        enum class Look { verified, waiting, notYet };
        Look look = Look::notYet;
        std::string symbol; // "checkmark.circle.fill", "circle.dashed", or empty beside a spinner
        std::string text;
        bool showsSettingsButton = false;
    };

    std::vector<Step> steps;
    SetupGuide::Phase phase = SetupGuide::Phase::intro;
    std::string title;
    std::string message;
    std::vector<StepRow> rows;               // intro page
    std::optional<Status> status;            // approval pages
    std::optional<std::string> startingLine; // finished page, beside a spinner
    bool showsBack = false;
    std::optional<std::string> error;
    std::optional<std::string> cancelTitle; // "Not Now" or "Close"; absent when hidden
    std::string primaryTitle;
    bool primaryEnabled = false;

    static SetupGuideViewState build(const SetupGuide& guide);
    // One line per element, for tests and reviews.
    std::string dump() const;
};

// The URL of the settings pane where the user allows the extension.
inline constexpr const char* extensionSettingsURL =
    "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
