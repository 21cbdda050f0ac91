#pragma once

#include <string>

class SimulatorApps;
class PhysicalDevices;
class DeviceHubSelection;

namespace dialogs {
class DialogPort;
}

// What the agent tools need from the application's front: notices, bringing the application
// forward before a question, and the questions themselves. The program implements it over its
// toast and windows; tests record the calls. Main thread only.
class AgentFrontEnd {
public:
    virtual ~AgentFrontEnd() = default;
    // Shows a notice ("Agent …" titles) with an optional detail line and a symbol name.
    virtual void showToast(const std::string& title, const std::string& detail, const std::string& symbol,
                           bool failed) = 0;
    // Brings the application to the front before it asks the user something.
    virtual void activateApplication() = 0;
    // Where the questions to the user go.
    virtual dialogs::DialogPort& dialogs() = 0;
};

// The services the tools read and act on: the live device lists, the side panel's selection and
// the front. The tools run the command layer's operations on these in background work. Everything
// named here must outlive the tools that are registered with it.
struct AgentContext {
    SimulatorApps& simulators;
    PhysicalDevices& devices;
    DeviceHubSelection& selection;
    AgentFrontEnd& frontEnd;
};
