#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/push/DevicePushState.h"

// What the device push window shows, built from its state: texts, symbols, colours by role,
// enabling. The window draws exactly this; tests read it without a display.
struct DevicePushViewModel {
    // The key row.
    bool hasKey = false; // accent key symbol; orange without a key
    std::string keyTitle;
    std::string keyDetail;
    std::string keyButton; // "Change…" or "Add Key…"
    bool showsRemove = false;
    // The app row.
    std::vector<std::pair<std::string, std::string>> appItems; // (id, name)
    std::optional<std::string> selectedAppID;
    bool appPickerEnabled = false;
    bool showsLoading = false;
    // The token row.
    std::optional<std::string> tokenProblem;
    // The payload check.
    std::optional<std::string> payloadProblem;
    std::string validationText;   // the problem, or "Valid payload"
    std::string validationSymbol; // "exclamationmark.triangle.fill" or "checkmark.circle.fill"
    // The send row.
    bool showsSending = false;
    bool sendEnabled = false;

    static DevicePushViewModel make(const DevicePushState& state);
};

// The token help's texts.
namespace TokenHelp {
inline constexpr const char* tooltip = "Where do I find the device token?";
inline constexpr const char* intro =
    "Apple gives the token only to your app, so the app has to print it. Add this to "
    "your app delegate (or wherever you register for remote notifications):";
inline constexpr const char* outro =
    "Run the app on the device from Xcode, allow notifications, and copy the token from Xcode’s console. For "
    "TestFlight or App Store builds, read it in Console.app (select the device, filter for “APNs token”). "
    "The token "
    "differs between Development and Production builds and changes after reinstalling.";
// The four lines of the snippet, joined by line feeds, without a final one.
std::string snippet();
} // namespace TokenHelp
