#include "app/agents/MCPSimulatorTools.h"

#include <map>

#include "app/agents/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPSafety.h"
#include "app/agents/MCPTargets.h"

namespace MCPTools {

namespace {

using Kind = AgentCommand::Kind;

// Display titles of the privacy services, by raw value.
const std::map<std::string, std::string>& permissionTitles() {
    static const std::map<std::string, std::string> titles{
        {"calendar", "Calendar"},
        {"camera", "Camera"},
        {"contacts-limited", "Contacts (Limited)"},
        {"contacts", "Contacts"},
        {"location", "Location (While Using)"},
        {"location-always", "Location (Always)"},
        {"photos-add", "Photos (Add Only)"},
        {"photos", "Photos"},
        {"media-library", "Media Library"},
        {"microphone", "Microphone"},
        {"motion", "Motion & Fitness"},
        {"reminders", "Reminders"},
        {"siri", "Siri"},
        {"notifications", "Notifications"},
    };
    return titles;
}

// The action's verb, or nothing when it is not one of the three.
std::optional<std::string> permissionVerb(const std::string& action) {
    if (action == "grant")
        return "Grant";
    if (action == "revoke")
        return "Revoke";
    if (action == "reset")
        return "Reset";
    return std::nullopt;
}

} // namespace

tasks::Task<MCPToolResult> setPermission(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    const auto app = resolveApp(host, arguments, simulator);
    const auto permission = requiredString(arguments, "permission");
    const auto action = requiredString(arguments, "action");
    const auto verb = permissionVerb(action);
    if (!verb)
        throw MCPToolError("action must be grant, revoke, or reset.");
    std::string subject = "all permissions";
    if (permission != "all") {
        const auto title = permissionTitles().find(permission);
        if (title == permissionTitles().end())
            throw MCPToolError("Unknown permission “" + permission + "”.");
        subject = title->second;
    }
    AgentCommand command{Kind::setPermission, simulator.udid, app.bundleID, action,
                         permission == "all" ? std::string() : permission};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t " + action + " " + subject + " for " + app.name + ".");
    host.showToast("Agent: " + *verb + " " + subject, app.name + " on " + simulator.name, "hand.raised",
                   false);
    co_return MCP::textResult(*verb + " " + subject + " for " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> openURL(AgentHost& host, Arguments arguments) {
    const auto target = resolveTarget(host, arguments);
    const auto url = requiredString(arguments, "url");
    if (target.isSimulator()) {
        AgentCommand command{Kind::openURLOnSimulator, target.identifier(), "", url};
        const auto outcome = co_await host.run(std::move(command));
        if (outcome.error)
            throw MCPToolError(*outcome.error);
    } else {
        co_await confirmIfConnectedDevice(host, target, "open " + url + " on");
        AgentCommand command{Kind::openURLOnDevice, target.identifier(), "", url};
        const auto outcome = co_await host.run(std::move(command));
        if (!outcome.succeeded)
            throw MCPToolError(target.name() +
                               " couldn’t open it. Is it unlocked and is the URL scheme registered?");
    }
    host.showToast("Agent opened a URL", url, "link", false);
    co_return MCP::textResult("Opened " + url + " on " + target.name() + ".");
}

tasks::Task<MCPToolResult> sendPush(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    const auto app = resolveApp(host, arguments, simulator);
    const MCPToolError payloadMessage(
        R"(payload must be an APNs JSON object, e.g. {"aps": {"alert": "Hello"}}.)");
    std::string payload;
    const auto member = arguments.find("payload");
    if (member == arguments.end())
        throw payloadMessage;
    if (member->is_string()) {
        payload = member->get<std::string>();
    } else if (member->is_object()) {
        try {
            payload = member->dump(2);
        } catch (const nlohmann::json::exception&) {
            throw payloadMessage;
        }
    } else {
        throw payloadMessage;
    }
    AgentCommand command{Kind::sendPush, simulator.udid, app.bundleID, payload};
    const auto outcome = co_await host.run(std::move(command));
    if (outcome.error)
        throw MCPToolError(*outcome.error);
    host.showToast("Agent sent a push notification", app.name + " on " + simulator.name, "bell.badge", false);
    co_return MCP::textResult("Sent the push notification to " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> launchApp(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    const auto app = resolveApp(host, arguments, simulator);
    AgentCommand command{Kind::relaunch, simulator.udid, app.bundleID};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t launch " + app.name + " on " + simulator.name + ".");
    host.showToast("Agent launched " + app.name, simulator.name, "play.fill", false);
    co_return MCP::textResult("Launched " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> terminateApp(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    const auto app = resolveApp(host, arguments, simulator);
    // Its outcome is not looked at: an app that was not running is stopped all the same.
    AgentCommand command{Kind::terminate, simulator.udid, app.bundleID};
    (void)co_await host.run(std::move(command));
    host.showToast("Agent stopped " + app.name, simulator.name, "stop.fill", false);
    co_return MCP::textResult(app.name + " isn’t running on " + simulator.name + " anymore.");
}

tasks::Task<MCPToolResult> setAppearance(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    requirePhone(simulator);
    const auto appearance = requiredString(arguments, "appearance");
    if (appearance != "light" && appearance != "dark")
        throw MCPToolError("appearance must be light or dark.");
    AgentCommand command{Kind::setAppearance, simulator.udid, "", appearance};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t change the appearance of " + simulator.name + ".");
    host.showToast(appearance == "dark" ? "Agent: Dark appearance" : "Agent: Light appearance",
                   simulator.name, "circle.lefthalf.filled", false);
    co_return MCP::textResult(simulator.name + " is in " + appearance + " mode.");
}

tasks::Task<MCPToolResult> setLanguage(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    requirePhone(simulator);
    const auto language = requiredString(arguments, "language");
    const auto region = requiredString(arguments, "region");
    AgentCommand command{Kind::setLanguage, simulator.udid, "", language, region};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t change the language of " + simulator.name + ".");
    host.showToast("Agent: Language " + language + ", region " + region, simulator.name, "globe", false);
    co_return MCP::textResult(simulator.name + " uses language " + language + " and region " + region +
                              ". Relaunch apps (launch_app) to see it.");
}

tasks::Task<MCPToolResult> setSlowAnimations(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    requirePhone(simulator);
    const auto member = arguments.find("enabled");
    if (member == arguments.end() || !member->is_boolean())
        throw MCPToolError("Missing enabled.");
    const bool enabled = member->get<bool>();
    AgentCommand command{Kind::setSlowAnimations, simulator.udid, "", "", "", enabled};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t change animations on " + simulator.name + ".");
    const std::string state = enabled ? "on" : "off";
    host.showToast("Agent: Slow animations " + state, simulator.name, "tortoise", false);
    co_return MCP::textResult(simulator.name + ": slow animations " + state + ".");
}

tasks::Task<MCPToolResult> simulate(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    requirePhone(simulator);
    const auto event = requiredString(arguments, "event");
    if (event != "shake" && event != "memory_warning")
        throw MCPToolError("event must be shake or memory_warning.");
    const bool shake = event == "shake";
    AgentCommand command{shake ? Kind::shake : Kind::memoryWarning, simulator.udid};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t send it to " + simulator.name + ".");
    host.showToast(shake ? "Agent: Shake gesture" : "Agent: Memory warning", simulator.name,
                   shake ? "iphone.radiowaves.left.and.right" : "memorychip", false);
    co_return MCP::textResult((shake ? "Shake gesture sent to " : "Memory warning sent to ") +
                              simulator.name + ".");
}

tasks::Task<MCPToolResult> setStatusBar(AgentHost& host, Arguments arguments) {
    const auto simulator = resolveSimulator(host, arguments);
    requirePhone(simulator);
    const auto mode = requiredString(arguments, "mode");
    if (mode != "clean" && mode != "reset")
        throw MCPToolError("mode must be clean or reset.");
    const bool clean = mode == "clean";
    AgentCommand command{clean ? Kind::cleanStatusBar : Kind::clearStatusBar, simulator.udid};
    const auto outcome = co_await host.run(std::move(command));
    if (!outcome.succeeded)
        throw MCPToolError("Couldn’t change the status bar of " + simulator.name + ".");
    host.showToast(clean ? "Agent: Clean 9:41 status bar" : "Agent: Status bar reset", simulator.name,
                   "menubar.rectangle", false);
    co_return MCP::textResult(clean ? simulator.name + " shows a clean 9:41 status bar."
                                    : simulator.name + "’s status bar is back to normal.");
}

void registerSimulatorControlTools(ToolRegistry& registry, AgentHost& host) {
    using ToolHandler = tasks::Task<MCPToolResult> (*)(AgentHost&, Arguments);
    const std::pair<const char*, ToolHandler> tools[] = {
        {"set_permission", setPermission},
        {"open_url", openURL},
        {"send_push", sendPush},
        {"launch_app", launchApp},
        {"terminate_app", terminateApp},
        {"set_appearance", setAppearance},
        {"set_language", setLanguage},
        {"set_slow_animations", setSlowAnimations},
        {"simulate", simulate},
        {"set_status_bar", setStatusBar},
    };
    for (const auto& [name, handler] : tools)
        registry.add(name,
                     [&host, handler](Arguments arguments) { return handler(host, std::move(arguments)); });
}

} // namespace MCPTools
