/*
 * Decides whether an agent's action may go ahead, from a stored setting per class or from an alert
 * the user answers. Tools await confirmSerialised(), directly or through
 * confirmIfConnectedDevice(), and it runs confirm() once no other question is open. A plain return
 * means permission and a refusal travels as an MCPToolError, so a caller has no result to check.
 * One flag shared by both classes keeps the questions apart.
 */
#include "app/agents/MCPSafety.h"

#include <chrono>

#include "app/agent_server/MCPToolResult.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/Defaults.h"
#include "platform/tasks/Clock.h"

namespace MCPSafety {

namespace {

// A plain bool without a lock, so it may only be touched from the main thread.
bool asking = false;

const char* key(bool devices) {
    return devices ? "mcp.devices" : "mcp.destructive";
}

// Clears the flag however confirm() ends.
struct AskingScope {
    AskingScope() { asking = true; }
    ~AskingScope() { asking = false; }
};

} // namespace

std::string rawValue(Policy policy) {
    switch (policy) {
    case Policy::ask:
        return "ask";
    case Policy::allow:
        return "allow";
    case Policy::off:
        return "off";
    }
    return "ask";
}

std::optional<Policy> policyFromRaw(const std::string& raw) {
    for (const auto policy : {Policy::ask, Policy::allow, Policy::off})
        if (raw == rawValue(policy))
            return policy;
    return std::nullopt;
}

Policy policy(bool devices) {
    // Read afresh for each question, so a changed setting counts from the next one on.
    const auto stored = platform::Defaults::shared().stringValue(key(devices));
    if (stored == "allow")
        return Policy::allow;
    if (stored == "off")
        return Policy::off;
    return Policy::ask;
}

bool isAsking() {
    return asking;
}

void confirm(AgentFrontEnd& host, const std::string& action, const std::string& detail, bool devices) {
    switch (policy(devices)) {
    case Policy::allow:
        return;
    case Policy::off:
        throw MCPToolError("The user doesn’t allow agents to " + action + ". They can change it in " +
                           MCPTools::appName() + " › AI Agents.");
    case Policy::ask:
        break;
    }
    host.activateApplication();
    dialogs::AlertRequest alert;
    alert.style = dialogs::AlertRequest::Style::warning;
    alert.message = "An AI agent wants to " + action + ".";
    alert.informativeText = detail;
    // "Allow" comes first and is the destructive choice.
    alert.buttons = {"Allow", "Don’t Allow"};
    alert.destructive = true;
    // The suppression check box, unticked.
    alert.fields.push_back({dialogs::AlertField::Kind::checkbox,
                            devices ? "Always allow agents to use connected devices"
                                    : "Always allow agents to change or delete data",
                            "0"});
    const auto answer = host.dialogs().runAlert(alert);
    // Buttons are numbered in the order given above, so 0 is "Allow" and every other answer
    // refuses.
    if (answer.button != 0)
        throw MCPToolError("The user didn’t allow it.");
    // Reached only after "Allow": a ticked box together with "Don’t Allow" has thrown by now and
    // stores nothing.
    if (!answer.values.empty() && answer.values.front() == "1")
        platform::Defaults::shared().set(key(devices), platform::PlistValue(std::string("allow")));
}

tasks::Task<void> confirmSerialised(AgentFrontEnd& host, std::string action, std::string detail,
                                    bool devices) {
    using namespace std::chrono_literals;
    // A loop, not a single wait: when several tasks wait, another may have taken the flag by the
    // time this one wakes. Nothing suspends between the last test and the scope below, so two
    // waiters can't both get through.
    while (asking)
        co_await tasks::sleep(200ms);
    AskingScope scope;
    confirm(host, action, detail, devices);
}

} // namespace MCPSafety

namespace MCPTools {

tasks::Task<void> confirmIfConnectedDevice(AgentFrontEnd& host, Target target, std::string action) {
    if (target.isSimulator())
        co_return;
    // The reference stays valid across the await because target is a by-value parameter, kept in
    // the coroutine's own frame.
    const auto& name = target.name();
    co_await MCPSafety::confirmSerialised(host, action + " " + name,
                                          name + " is a real device, not a simulator.", true);
}

} // namespace MCPTools
