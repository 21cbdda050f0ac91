/*
 * Carries out an agent's commands on a simulator, and for URLs also on a connected device:
 * permissions, pushes, app launches, appearance, language and the like. Each handler follows one
 * path: resolve the target (and the app where one is needed), check the arguments, run the
 * blocking command in the background, then show the user a toast and answer the agent in text.
 * Problems leave as MCPToolError, thrown before the toast, so a toast never announces a command
 * that reported failure. registerSimulatorControlTools() binds the handlers to their tool names
 * and to the shared context.
 */
#include "app/agents/MCPSimulatorTools.h"

#include <cctype>

#include "app/agent_server/MCP.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPSafety.h"
#include "app/agents/MCPTargets.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PermissionService.h"
#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/SimulatorActions.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/tasks/MainThread.h"

namespace MCPTools {

namespace {

// "Grant", "Revoke" or "Reset".
std::string verb(PermissionAction action) {
    // Needs a non-empty raw value, since the first character is replaced in place: "grant" becomes
    // "Grant". The cast to unsigned char is there because toupper is undefined for negative char
    // values.
    auto text = permissions::rawValue(action);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

tasks::Task<MCPToolResult> setPermission(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    const auto permission = requiredString(arguments, "permission");
    const auto action = requiredString(arguments, "action");
    // The action is parsed before the permission is looked up, so when both are wrong the agent
    // hears about the action first.
    const auto change = permissions::action(action);
    if (!change)
        throw MCPToolError("action must be grant, revoke, or reset.");
    // Stays empty for "all", which is how perform() is told to change every permission; an unknown
    // name must therefore throw below and never fall through as empty. With "all" and "revoke" the
    // reply starts "Revoke all permissions for".
    std::optional<PermissionService> service;
    std::string subject = "all permissions";
    if (permission != "all") {
        service = permissions::service(permission);
        if (!service)
            throw MCPToolError("Unknown permission “" + permission + "”.");
        subject = permissions::title(*service);
    }
    // The worker gets its own copies of the values, including the parsed action taken out of its
    // optional, and shares no state with the context.
    const bool done =
        co_await tasks::background([change = *change, service, bundleID = app.id, udid = simulator.udid] {
            return Permissions::perform(change, service, bundleID, udid);
        });
    // Uses the agent's own lowercase word, which fits mid-sentence after "Couldn’t"; the toast and
    // the reply open with verb() instead.
    if (!done)
        throw MCPToolError("Couldn’t " + action + " " + subject + " for " + app.name + ".");
    context.frontEnd.showToast("Agent: " + verb(*change) + " " + subject, app.name + " on " + simulator.name,
                               "hand.raised", false);
    co_return MCP::textResult(verb(*change) + " " + subject + " for " + app.name + " on " + simulator.name +
                              ".");
}

// The two kinds of target differ in how they fail: the simulator command gives back an error text
// that is passed on as it is, while the device command gives only a yes or no, so its message is
// written here.
tasks::Task<MCPToolResult> openURL(AgentContext& context, Arguments arguments) {
    const auto target = co_await resolveTarget(context, arguments);
    const auto url = requiredString(arguments, "url");
    if (target.isSimulator()) {
        // An empty optional means success; a value is the message for the agent.
        const auto error = co_await tasks::background([url, udid = target.identifier()] {
            return SimulatorActions::perform(SimulatorActions::Kind::deepLink(url), "", udid);
        });
        if (error)
            throw MCPToolError(*error);
    } else {
        // Must come before the background call: it throws on refusal, which is all that keeps the
        // URL from being opened. The question carries the whole URL, so the user sees what they
        // are agreeing to.
        co_await confirmIfConnectedDevice(context.frontEnd, target, "open " + url + " on");
        const bool opened = co_await tasks::background(
            [url, id = target.identifier()] { return PhysicalDeviceTools::openURL(url, id); });
        if (!opened)
            throw MCPToolError(target.name() +
                               " couldn’t open it. Is it unlocked and is the URL scheme registered?");
    }
    context.frontEnd.showToast("Agent opened a URL", url, "link", false);
    co_return MCP::textResult("Opened " + url + " on " + target.name() + ".");
}

tasks::Task<MCPToolResult> sendPush(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    // Built once because two places throw it: a payload that is missing or of the wrong type, and
    // one that can't be written as text.
    const MCPToolError payloadMessage(
        R"(payload must be an APNs JSON object, e.g. {"aps": {"alert": "Hello"}}.)");
    // An iterator into arguments, which this coroutine owns, so it stays valid until the value is
    // moved out below. Don't read the member after that.
    const auto member = arguments.find("payload");
    if (member == arguments.end() || !(member->is_string() || member->is_object()))
        throw payloadMessage;
    // Pretty-printing costs more with every level of nesting: it runs in the background, on the
    // agent's value moved there, never on the main thread.
    struct Outcome {
        // Tells the two failures apart: false means the payload never became text and nothing was
        // sent, while true with an error means that sending was tried and failed.
        bool encoded = false;
        std::optional<std::string> error;
    };
    const auto outcome = co_await tasks::background([payload = std::move(*member), bundleID = app.id,
                                                     udid = simulator.udid]() -> Outcome {
        std::string text;
        // A string is taken as finished payload text and is not parsed here; only an object is
        // written out as JSON.
        if (payload.is_string()) {
            text = payload.get<std::string>();
        } else {
            // dump() throws when a string inside the object is not valid UTF-8. Caught here, it
            // becomes the same payload message as a wrong type, not a library error.
            try {
                text = payload.dump(2);
            } catch (const nlohmann::json::exception&) {
                // An empty Outcome keeps encoded at false, which the check after the await turns
                // into payloadMessage.
                return {};
            }
        }
        return {true, SimulatorActions::perform(SimulatorActions::Kind::push("Agent", text), bundleID, udid)};
    });
    if (!outcome.encoded)
        throw payloadMessage;
    if (outcome.error)
        throw MCPToolError(*outcome.error);
    context.frontEnd.showToast("Agent sent a push notification", app.name + " on " + simulator.name,
                               "bell.badge", false);
    co_return MCP::textResult("Sent the push notification to " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> launchApp(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    // A relaunch: the app is stopped first, whether or not it was running.
    const bool launched = co_await tasks::background([bundleID = app.id, udid = simulator.udid] {
        (void)DeviceTools::terminate(bundleID, udid);
        // Only this result decides success. Both commands run in one background job, so the stop
        // has returned before the launch begins.
        return DeviceTools::launch(bundleID, udid);
    });
    if (!launched)
        throw MCPToolError("Couldn’t launch " + app.name + " on " + simulator.name + ".");
    context.frontEnd.showToast("Agent launched " + app.name, simulator.name, "play.fill", false);
    co_return MCP::textResult("Launched " + app.name + " on " + simulator.name + ".");
}

tasks::Task<MCPToolResult> terminateApp(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto app = co_await resolveApp(context, arguments, simulator);
    // Its outcome is not looked at: an app that was not running is stopped all the same.
    (void)co_await tasks::background(
        [bundleID = app.id, udid = simulator.udid] { return DeviceTools::terminate(bundleID, udid); });
    context.frontEnd.showToast("Agent stopped " + app.name, simulator.name, "stop.fill", false);
    co_return MCP::textResult(app.name + " isn’t running on " + simulator.name + " anymore.");
}

tasks::Task<MCPToolResult> setAppearance(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    // Called ahead of the argument checks, so its objection to the simulator comes before any
    // about the appearance. The other device-wide settings below keep the same order.
    requirePhone(simulator);
    const auto appearance = requiredString(arguments, "appearance");
    // The match is exact and case-sensitive: "Dark" is refused. The checked word then goes
    // unchanged into the command and the reply.
    if (appearance != "light" && appearance != "dark")
        throw MCPToolError("appearance must be light or dark.");
    const bool changed = co_await tasks::background(
        [appearance, udid = simulator.udid] { return DeviceTools::setAppearance(appearance, udid); });
    if (!changed)
        throw MCPToolError("Couldn’t change the appearance of " + simulator.name + ".");
    context.frontEnd.showToast(appearance == "dark" ? "Agent: Dark appearance" : "Agent: Light appearance",
                               simulator.name, "circle.lefthalf.filled", false);
    co_return MCP::textResult(simulator.name + " is in " + appearance + " mode.");
}

tasks::Task<MCPToolResult> setLanguage(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    requirePhone(simulator);
    // Both values are required, so a language can't be changed while leaving the region out. Their
    // content is not checked here; a pair the command rejects comes back as false and ends in the
    // error below.
    const auto language = requiredString(arguments, "language");
    const auto region = requiredString(arguments, "region");
    const bool changed = co_await tasks::background([language, region, udid = simulator.udid] {
        return DeviceTools::setLanguage(language, region, udid);
    });
    if (!changed)
        throw MCPToolError("Couldn’t change the language of " + simulator.name + ".");
    context.frontEnd.showToast("Agent: Language " + language + ", region " + region, simulator.name, "globe",
                               false);
    co_return MCP::textResult(simulator.name + " uses language " + language + " and region " + region +
                              ". Relaunch apps (launch_app) to see it.");
}

tasks::Task<MCPToolResult> setSlowAnimations(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    requirePhone(simulator);
    const auto member = arguments.find("enabled");
    // There is no default and no conversion: the string "true" and the number 1 get the same
    // message as a missing member.
    if (member == arguments.end() || !member->is_boolean())
        throw MCPToolError("Missing enabled.");
    const bool enabled = member->get<bool>();
    const bool changed = co_await tasks::background(
        [enabled, udid = simulator.udid] { return DeviceTools::setSlowAnimations(enabled, udid); });
    if (!changed)
        throw MCPToolError("Couldn’t change animations on " + simulator.name + ".");
    const std::string state = enabled ? "on" : "off";
    context.frontEnd.showToast("Agent: Slow animations " + state, simulator.name, "tortoise", false);
    co_return MCP::textResult(simulator.name + ": slow animations " + state + ".");
}

tasks::Task<MCPToolResult> simulate(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    requirePhone(simulator);
    const auto event = requiredString(arguments, "event");
    if (event != "shake" && event != "memory_warning")
        throw MCPToolError("event must be shake or memory_warning.");
    // Enough to carry the choice from here on, because the check above leaves memory_warning as
    // the only other value. A third event would need more than this bool, or it would be sent as a
    // memory warning.
    const bool shake = event == "shake";
    const bool sent = co_await tasks::background([shake, udid = simulator.udid] {
        return shake ? DeviceTools::shake(udid) : DeviceTools::simulateMemoryWarning(udid);
    });
    if (!sent)
        throw MCPToolError("Couldn’t send it to " + simulator.name + ".");
    context.frontEnd.showToast(shake ? "Agent: Shake gesture" : "Agent: Memory warning", simulator.name,
                               shake ? "iphone.radiowaves.left.and.right" : "memorychip", false);
    co_return MCP::textResult((shake ? "Shake gesture sent to " : "Memory warning sent to ") +
                              simulator.name + ".");
}

tasks::Task<MCPToolResult> setStatusBar(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    requirePhone(simulator);
    const auto mode = requiredString(arguments, "mode");
    if (mode != "clean" && mode != "reset")
        throw MCPToolError("mode must be clean or reset.");
    // As in simulate(), one bool stands for two checked words, so false means reset in the
    // command, the toast and the reply alike.
    const bool clean = mode == "clean";
    const bool changed = co_await tasks::background([clean, udid = simulator.udid] {
        return clean ? DeviceHubShortcuts::applyCleanStatusBar(udid, false)
                     : DeviceTools::clearStatusBar(udid);
    });
    if (!changed)
        throw MCPToolError("Couldn’t change the status bar of " + simulator.name + ".");
    context.frontEnd.showToast(clean ? "Agent: Clean 9:41 status bar" : "Agent: Status bar reset",
                               simulator.name, "menubar.rectangle", false);
    co_return MCP::textResult(clean ? simulator.name + " shows a clean 9:41 status bar."
                                    : simulator.name + "’s status bar is back to normal.");
}

// The context is captured by reference, so it has to outlive every handler call made through the
// registry.
void registerSimulatorControlTools(ToolRegistry& registry, AgentContext& context) {
    using ToolHandler = tasks::Task<MCPToolResult> (*)(AgentContext&, Arguments);
    // Plain function pointers, so a new tool needs just a row here, provided its handler takes the
    // context and the arguments by value in this form.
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
        registry.add(name, [&context, handler](Arguments arguments) {
            // The lambda is not a coroutine itself; it only starts one and returns its task. The
            // arguments are moved into the handler's own parameter and so live as long as that
            // task, across every suspension.
            return handler(context, std::move(arguments));
        });
}

} // namespace MCPTools
