#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/tasks/Task.h"

namespace dialogs {
class DialogPort;
}

// A booted simulator as the agent tools see it.
struct AgentSimulator {
    std::string udid;
    std::string name;
    std::string platform; // "iOS", "watchOS", ...
};

// A connected iPhone or iPad as the agent tools see it.
struct AgentDevice {
    std::string id;
    std::string name;
    std::optional<std::string> model;
    std::vector<std::string> capabilities; // empty: the device reported none
};

// A user app on the running simulators, with the UDIDs of the simulators it is installed on.
struct AgentApp {
    std::string bundleID;
    std::string name;
    std::optional<std::string> version;
    std::vector<std::string> installUDIDs;
};

// One command of the command layer that a tool runs on a simulator or a connected device.
struct AgentCommand {
    enum class Kind {
        setPermission,      // text: "grant", "revoke" or "reset"; detail: a service's raw value, "" for all
        openURLOnDevice,    // target: a connected device's identifier; text: the URL
        openURLOnSimulator, // text: the URL, opened as a deep link
        sendPush,           // text: the payload's JSON text, sent as a push named "Agent"
        relaunch,           // terminate (outcome ignored), then launch, in one background task
        terminate,
        setAppearance,     // text: "light" or "dark"
        setLanguage,       // text: the language; detail: the region
        setSlowAnimations, // flag
        shake,
        memoryWarning,
        cleanStatusBar, // 9:41, Wi-Fi with 3 bars, 4 cellular bars, no operator, battery 100 % charged
        clearStatusBar,
    };
    Kind kind;
    std::string target; // a simulator's UDID, or a connected device's identifier
    std::string bundleID;
    std::string text;
    std::string detail;
    bool flag = false;

    bool operator==(const AgentCommand&) const = default;
};

// What a command reported: whether it worked and, for the commands that have one, the
// user-facing error text of its failure.
struct AgentCommandOutcome {
    bool succeeded = true;
    std::optional<std::string> error;
};

// What the agent tools need from the rest of the application: the live device and app lists, the
// side panel's choice, notices and questions. The application implements it over its command
// layer and panel; tests fake it. Every call is made on the main thread and reads the lists as
// they are at that moment.
class AgentHost {
public:
    virtual ~AgentHost() = default;

    // Booted simulators, in the command layer's order.
    virtual std::vector<AgentSimulator> bootedSimulators() const = 0;
    // Connected devices from the latest poll, in its order.
    virtual std::vector<AgentDevice> connectedDevices() const = 0;
    // User apps across the running simulators, in list order.
    virtual std::vector<AgentApp> apps() const = 0;
    // The booted simulator the side panel acts on, if it acts on one.
    virtual std::optional<AgentSimulator> selectedSimulator() const = 0;
    // The connected device the side panel shows, if any.
    virtual std::optional<AgentDevice> selectedPhysicalDevice() const = 0;
    // The UDID or device identifier the side panel acts on, if any.
    virtual std::optional<std::string> selectedUDID() const = 0;
    // Refreshes the running simulators and their apps; resumes on the main thread.
    virtual tasks::Task<void> refreshSimulators() = 0;

    // Runs `command` in a background task and resumes on the main thread with its outcome. No
    // time limit, no cancellation.
    virtual tasks::Task<AgentCommandOutcome> run(AgentCommand command) = 0;

    // Shows a notice ("Agent …" titles) with an optional detail line and a symbol name.
    virtual void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                           bool failed) = 0;
    // Brings the application to the front before it asks the user something.
    virtual void activateApplication() = 0;
    // Where the questions to the user go.
    virtual dialogs::DialogPort& dialogs() = 0;
};
