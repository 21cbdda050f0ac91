#pragma once

#include <optional>
#include <string>

#include "app/agents/AgentContext.h"
#include "app/agents/MCPTargets.h"
#include "platform/tasks/Task.h"

// What an agent may do without asking the user: use a connected device (the connected-device
// class, `devices` true) and change or delete app data on simulators (the destructive class).
// Main thread only.
namespace MCPSafety {

enum class Policy { ask, allow, off };

std::string rawValue(Policy policy);
std::optional<Policy> policyFromRaw(const std::string& raw);

// The class's setting ("mcp.devices" or "mcp.destructive"): exactly "allow" or "off", else ask.
Policy policy(bool devices);

// True while a confirmation is being decided; serialises the questions of both classes.
bool isAsking();

// Returns when `action` may go ahead; otherwise throws MCPToolError with the refusal. Under ask
// the application comes to the front and the user answers an alert, whose check box can switch
// the class to allow for good. Callers go through confirmSerialised().
void confirm(AgentFrontEnd& host, const std::string& action, const std::string& detail, bool devices);

// Waits (0.2 s steps on the shared clock) until no other confirmation is being decided, then
// runs confirm() with the flag set, clearing it whatever confirm() does.
tasks::Task<void> confirmSerialised(AgentFrontEnd& host, std::string action, std::string detail,
                                    bool devices);

} // namespace MCPSafety

namespace MCPTools {
// Asks in the connected-device class when `target` is a connected device ("<action> <name>");
// returns at once for a simulator, whatever the policies say.
tasks::Task<void> confirmIfConnectedDevice(AgentFrontEnd& host, Target target, std::string action);
} // namespace MCPTools
