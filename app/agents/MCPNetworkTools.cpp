/*
 * Gives agents control of an app's network profile, of blocked hosts and of installing a build on
 * a simulator. The first two change state through a NetworkModel that is obtained anew at each
 * call; installing runs the device commands in background tasks and then refreshes the simulator
 * list. The tool definitions are built as one JSON array whose positions the registration relies
 * on. Separately from the handlers, app listings read a profile id through a model getter that
 * must be set beforehand, else they show "unlimited".
 */
#include "app/agents/MCPNetworkTools.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPToolCatalogue.h"
#include "app/agents/MCPArguments.h"
#include "app/agents/MCPTargets.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/IPA.h"
#include "app/commands/SimulatorApps.h"
#include "app/network/NetworkModel.h"
#include "netplan/HostName.h"
#include "netplan/NetworkProfile.h"
#include "platform/system/Home.h"
#include "platform/tasks/MainThread.h"

namespace fs = std::filesystem;
using netplan::NetworkProfile;
using nlohmann::json;

namespace MCPTools {

namespace {

// Shared by the three definitions below, so a change here alters what clients are told about each
// of them.
json hints() {
    return {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};
}

// As the bytes are converted one at a time, this suits ASCII comparison such as ".APP" with
// ".app"; it is no full Unicode case folding.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Joins the ids with ", " for the error text of setNetwork; the separator is skipped while the
// string is empty, so none leads.
std::string profileIDs() {
    std::string ids;
    for (const auto& profile : NetworkProfile::all())
        ids += (ids.empty() ? "" : ", ") + profile.id;
    return ids;
}

// A leading "~" is the home folder ("~" alone, or "~/…").
std::string expandTilde(const std::string& path) {
    // Other forms, such as "~name/x", come back unchanged.
    if (path == "~")
        return platform::homeDirectory().string();
    // Both characters are dropped, since joining a path that begins with "/" would replace the
    // home folder: "~/a.app" adds "a.app" to it.
    if (path.starts_with("~/"))
        return (platform::homeDirectory() / path.substr(2)).string();
    return path;
}

// The single slot that setNetworkModel writes and networkProfileID reads. Being a function-local
// static, it is built on first use and so doesn't depend on the initialisation order of other
// files.
std::function<NetworkModel&()>& networkModel() {
    static std::function<NetworkModel&()> model;
    return model;
}

} // namespace

std::string networkProfileID(const SimulatorApp& app) {
    auto& model = networkModel();
    // The getter is tested before it is called, because calling an empty std::function throws
    // std::bad_function_call.
    return model ? model().profile(app).id : "unlimited";
}

void setNetworkModel(std::function<NetworkModel&()> network) {
    networkModel() = std::move(network);
}

// Builds the definitions from the current profile list, so a new profile appears in the schema
// without an edit here. Keep the order of the returned array: registerNetworkAndInstallTools pairs
// handlers with definitions by index.
json networkAndInstallTools() {
    json ids = json::array();
    std::string described;
    for (const auto& profile : NetworkProfile::all()) {
        // The ids become the enum the schema permits, while the text pairs each id with its
        // readable name for the agent.
        ids.push_back(profile.id);
        described += (described.empty() ? "" : ", ") + profile.id + ": " + profile.name;
    }
    json setNetwork{
        {"name", "set_network"},
        {"title", "Set network conditions"},
        {"description",
         "Throttles one app's network traffic in the simulators (only that app). Use \"unlimited\" to stop."},
        {"inputSchema",
         {{"type", "object"},
          {"properties",
           {{"bundle_id", bundleIDProperty()},
            {"profile", {{"type", "string"}, {"enum", ids}, {"description", described}}}}},
          {"required", {"bundle_id", "profile"}}}},
        {"annotations", hints()}};
    json blockHost{
        {"name", "block_host"},
        {"title", "Block host"},
        {"description", "Makes a host unreachable for simulator apps (e.g. to test a backend being down), or "
                        "reachable again."},
        {"inputSchema",
         {{"type", "object"},
          {"properties",
           {{"host", {{"type", "string"}, {"description", "e.g. api.example.com"}}},
            {"blocked", {{"type", "boolean"}, {"description", "Default true; false unblocks it."}}}}},
          {"required", {"host"}}}},
        {"annotations", hints()}};
    json installApp{
        {"name", "install_app"},
        {"title", "Install app"},
        {"description",
         "Installs a simulator build (.app) or an .ipa built for the simulator from a path on this "
         "Mac, and launches it."},
        {"inputSchema",
         {{"type", "object"},
          {"properties", {{"path", {{"type", "string"}}}, {"device", simulatorProperty()}}},
          {"required", {"path"}}}},
        {"annotations", hints()}};
    return json::array({setNetwork, blockHost, installApp});
}

tasks::Task<MCPToolResult> setNetwork(AgentContext& context, NetworkModel& network,
                                      const Arguments& arguments) {
    // The app is resolved before the profile is looked at, so when both are wrong the agent hears
    // about the app first.
    const auto app = co_await findRunningApp(context, arguments);
    const auto requested = requiredString(arguments, "profile");
    const NetworkProfile* chosen = nullptr;
    // An id must match exactly, a display name in either case; the first profile that fits wins.
    // The schema offers ids, yet names are accepted too.
    for (const auto& profile : NetworkProfile::all())
        if (profile.id == requested || lowercased(profile.name) == lowercased(requested)) {
            chosen = &profile;
            break;
        }
    if (!chosen)
        throw MCPToolError("Unknown profile “" + requested + "”. Use one of: " + profileIDs() + ".");
    network.setProfile(*chosen, app);
    // The toast shows the profile's own symbol, except for "unlimited", which gets the general
    // network one.
    context.frontEnd.showToast("Agent: " + app.name + " on " + chosen->name, "",
                               chosen->id == "unlimited" ? "network" : chosen->symbol, false);
    co_return MCP::textResult(app.name + "’s network is set to " + chosen->name +
                              ". The first time, macOS asks the user to allow the network extension.");
}

MCPToolResult blockHost(AgentContext& context, NetworkModel& network, const Arguments& arguments) {
    const auto host = requiredString(arguments, "host");
    // Safe to look up directly: requiredString has already thrown if the arguments are no object.
    const auto blockedArgument = arguments.find("blocked");
    // An absent value and one that isn't a boolean both count as true, so unblocking needs a
    // literal false.
    const bool blocked =
        blockedArgument == arguments.end() || !blockedArgument->is_boolean() || blockedArgument->get<bool>();
    // Rules are compared and added under the normalised name, so different spellings that
    // normalise alike meet the same rule.
    const auto normalized = netplan::normalizedHost(host);
    if (!normalized)
        throw MCPToolError("“" + host + "” isn’t a host name.");
    const auto& name = *normalized;
    // The state asked for is compared with the effective rules (queued changes included), so two
    // quick calls never toggle a host back to where it was.
    std::optional<bool> current;
    // Leaves three possible states: no rule for the host, a rule that is switched off, or one that
    // is on.
    for (const auto& rule : network.effectiveHostRules())
        if (rule.host == name) {
            current = rule.enabled;
            break;
        }
    // A toggle flips whatever is there, so it is called just when the state differs. Blocking adds
    // a missing rule, switches on a disabled one and leaves an enabled one alone; a second
    // identical call therefore changes nothing.
    if (blocked) {
        if (!current)
            network.addHost(name);
        else if (!*current)
            network.toggleHost(name);
    } else if (current && *current) {
        // Unblocking keeps the rule and switches it off. A host without a rule, or with a disabled
        // one, needs no change.
        network.toggleHost(name);
    }
    // Shown, like the answer, even when the host was already in the requested state.
    context.frontEnd.showToast((blocked ? "Agent blocked " : "Agent unblocked ") + name, "", "nosign", false);
    return MCP::textResult(blocked ? name + " is blocked for simulator apps."
                                   : name + " is reachable again.");
}

tasks::Task<MCPToolResult> installApp(AgentContext& context, Arguments arguments) {
    const auto simulator = co_await resolveSimulator(context, arguments);
    const auto path = expandTilde(requiredString(arguments, "path"));
    const fs::path url(path);
    // With an error code, exists() answers false for a path it can't examine where the other
    // overload would throw a filesystem exception.
    std::error_code error;
    if (!fs::exists(url, error))
        throw MCPToolError("Nothing at " + path + ".");
    const auto extension = lowercased(url.extension().string());
    std::string name;
    std::optional<std::string> bundleID;
    if (extension == ".app") {
        // Read before the install so that the failure message can name the app.
        name = IPA::appInfo(url).name;
        // The lambda owns copies of the path and udid, so the background work doesn't depend on
        // this coroutine's locals.
        const bool installed = co_await tasks::background(
            [url, udid = simulator.udid] { return DeviceTools::install(url, udid); });
        if (!installed)
            throw MCPToolError("Couldn’t install " + name + ". Is it built for the simulator?");
        bundleID = IPA::appInfo(url).bundleID;
    } else if (extension == ".ipa") {
        auto outcome = co_await tasks::background(
            [url, udid = simulator.udid] { return IPA::installOnSimulator(url, udid); });
        // No outcome is treated as a failure named after the file: "/tmp/Demo.ipa" gives "Demo".
        if (!outcome)
            outcome = IPA::Outcome::failed(url.stem().string());
        // Just the installed case goes on to the launch; the two others end the call with an
        // error.
        switch (outcome->kind) {
        case IPA::Outcome::Case::installed:
            name = outcome->name;
            bundleID = outcome->bundleID;
            break;
        case IPA::Outcome::Case::notForSimulator:
            throw MCPToolError(outcome->name + " is built for iPhone, not the simulator.");
        case IPA::Outcome::Case::failed:
            throw MCPToolError("Couldn’t install " + outcome->name + ". Is it a valid .ipa?");
        }
    } else {
        throw MCPToolError("Give the path of a .app or .ipa.");
    }
    // Launching needs the bundle identifier. Without one this step is skipped, and the answer
    // below leaves out the parentheses.
    if (bundleID)
        co_await tasks::background(
            [id = *bundleID, udid = simulator.udid] { return DeviceTools::launch(id, udid); });
    // Awaited before the toast and the answer, so the refresh is over when the agent hears of the
    // install.
    co_await context.simulators.refresh();
    context.frontEnd.showToast("Agent installed " + name, simulator.name, "square.and.arrow.down", false);
    co_return MCP::textResult("Installed and launched " + name + (bundleID ? " (" + *bundleID + ")" : "") +
                              " on " + simulator.name + ".");
}

namespace {
// The handlers keep their own copy of the arguments while they run; what the synchronous one
// throws reaches the router as a failed task like every other tool's.
tasks::Task<MCPToolResult> runSetNetwork(AgentContext& context, NetworkModel& network, Arguments arguments) {
    // setNetwork is a coroutine taking its arguments by reference. Awaiting it keeps this frame,
    // and the copy in it, alive until it finishes; returning its task directly would leave that
    // reference dangling.
    co_return co_await setNetwork(context, network, arguments);
}
tasks::Task<MCPToolResult> runBlockHost(AgentContext& context, NetworkModel& network, Arguments arguments) {
    co_return blockHost(context, network, arguments);
}
} // namespace

void registerNetworkAndInstallTools(ToolRegistry& registry, AgentContext& context,
                                    std::function<NetworkModel&()> network) {
    auto definitions = networkAndInstallTools();
    // Each handler copies the getter but refers to the context, which must therefore outlive the
    // registered handlers.
    registry.addDefinition(definitions[0], [&context, network](Arguments arguments) {
        return runSetNetwork(context, network(), std::move(arguments));
    });
    registry.addDefinition(definitions[1], [&context, network](Arguments arguments) {
        return runBlockHost(context, network(), std::move(arguments));
    });
    registry.addDefinition(definitions[2], [&context](Arguments arguments) {
        return installApp(context, std::move(arguments));
    });
}

} // namespace MCPTools
