/*
 * A fixed table holds one row per tool, and build() turns a row into the JSON object shown to
 * agents. Rows are searched by name, while a name's place in catalogueNames() is the number
 * ToolRegistry sorts its listing by, so moving a row reorders "tools/list". Shared schemas, the
 * table and the name list are function-local statics: each is built on first use, and one can
 * safely use another whatever the initialisation order. Three names have a position but no row, so
 * their definitions have to be supplied through ToolRegistry::addDefinition().
 */
#include "app/agent_server/MCPToolCatalogue.h"

#include <algorithm>
#include <map>

using nlohmann::json;

namespace MCPTools {

namespace {

// nlohmann::json reads a braced list as an object when each element is a two-element list starting
// with a string. That is why these pairs become {"type": "string", "description": ...} and not an
// array of arrays.
json stringProperty(const char* description) {
    return {{"type", "string"}, {"description", description}};
}
// A schema with no description, for arguments whose name says enough: typed("boolean") gives
// {"type": "boolean"}.
json typed(const char* type) {
    return {{"type", type}};
}
// The vector becomes a JSON array, so stringEnum({"light", "dark"}) gives {"type": "string",
// "enum": ["light", "dark"]}. The order of the values is kept.
json stringEnum(std::vector<std::string> values) {
    return {{"type", "string"}, {"enum", std::move(values)}};
}

// The table fills this struct by position, so the order of the fields is part of its contract. The
// two neighbouring bools are the ones to watch: swapping them still compiles, but would mark a
// read-only tool as destructive.
struct Row {
    const char* name;
    const char* title;
    const char* description;
    bool readOnly;
    bool destructive;
    // Argument name and schema. The written order does not reach the agent, because nlohmann::json
    // keeps object keys sorted: take_screenshot's device, frame and max_size come out
    // alphabetically whatever their order here.
    std::vector<std::pair<const char*, json>> properties;
    // Arguments the agent must send; in the table each is also a key of `properties`. An argument
    // missing from this list is optional, as "device" is throughout.
    std::vector<std::string> required;
};

// Copies the row's data into a new JSON object, so a caller may move or change the result without
// touching the table.
json build(const Row& row) {
    // Starts as an object and not as a default json value, which would be null: list_devices has
    // no properties and must still show "properties": {}.
    auto properties = json::object();
    for (const auto& [key, schema] : row.properties)
        properties[key] = schema;
    // An empty `required` still becomes the array [], since it is converted from a vector.
    // openWorldHint is the same for the whole table and therefore has no field in Row.
    return {
        {"name", row.name},
        {"title", row.title},
        {"description", row.description},
        {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", row.required}}},
        {"annotations",
         {{"readOnlyHint", row.readOnly}, {"destructiveHint", row.destructive}, {"openWorldHint", false}}},
    };
}

// The rows in catalogue order, from list_devices at 0 to uninstall_app at 22. A new row shifts the
// position of the ones after it and of the three names that catalogueNames() appends.
const std::vector<Row>& rows() {
    // The lambda runs once, on the first call; C++ makes that initialisation thread-safe, and
    // later calls only return the reference.
    static const std::vector<Row> table = [] {
        // The choice between these two schemas tells the agent what a tool accepts.
        // take_screenshot, start_recording and open_url use `device` and so also take connected
        // devices; the other tools with a "device" argument use `simulator`.
        const auto& device = deviceProperty();
        const auto& simulator = simulatorProperty();
        const auto& bundleID = bundleIDProperty();
        return std::vector<Row>{
            {"list_devices",
             "List devices",
             "Booted simulators and connected iPhones and iPads, and which one Vuveru Roz shows.",
             true,
             false,
             {},
             {}},
            {"list_apps",
             "List apps",
             "Apps installed on a simulator: bundle ID, name, and version.",
             true,
             false,
             {{"device", simulator}},
             {}},
            {"app_info",
             "App info",
             "An app's version, team ID, app groups, keychain groups, entitlements, and data folders.",
             true,
             false,
             {{"bundle_id", bundleID}, {"device", simulator}},
             {"bundle_id"}},
            {"take_screenshot",
             "Take screenshot",
             "The screen of a simulator or connected device as a PNG image, scaled to max_size pixels on its "
             "longer "
             "side.",
             true,
             false,
             {{"device", device},
              {"frame",
               {{"type", "boolean"}, {"description", "Put the device frame around it. Default false."}}},
              {"max_size",
               {{"type", "integer"}, {"description", "Longer side in pixels, 200–3000. Default 1200."}}}},
             {}},
            {"start_recording",
             "Start screen recording",
             "Records the screen of a simulator (or a connected device that supports it) until "
             "stop_recording.",
             false,
             false,
             {{"device", device}},
             {}},
            {"stop_recording",
             "Stop screen recording",
             "Stops the recording, puts the device frame around it (per the user's screenshot settings), "
             "saves it, and "
             "returns its path.",
             false,
             false,
             {},
             {}},
            {"set_permission",
             "Set permission",
             "Grants, revokes, or resets a privacy permission for an app.",
             false,
             false,
             {{"bundle_id", bundleID},
              {"permission", stringEnum(permissionValues())},
              {"action", stringEnum({"grant", "revoke", "reset"})},
              {"device", simulator}},
             {"bundle_id", "permission", "action"}},
            {"open_url",
             "Open URL",
             "Opens a deep link or web URL on a simulator or connected device.",
             false,
             false,
             {{"url", typed("string")}, {"device", device}},
             {"url"}},
            {"send_push",
             "Send push notification",
             "Sends a push notification to an app in a simulator. The payload is an APNs JSON object with an "
             "\"aps\" "
             "dictionary.",
             false,
             false,
             {{"bundle_id", bundleID}, {"payload", typed("object")}, {"device", simulator}},
             {"bundle_id", "payload"}},
            {"launch_app",
             "Launch app",
             "Starts an app in a simulator; restarts it if it's running.",
             false,
             false,
             {{"bundle_id", bundleID}, {"device", simulator}},
             {"bundle_id"}},
            {"terminate_app",
             "Stop app",
             "Stops a running app in a simulator.",
             false,
             false,
             {{"bundle_id", bundleID}, {"device", simulator}},
             {"bundle_id"}},
            {"set_appearance",
             "Set appearance",
             "Switches a simulator to light or dark mode.",
             false,
             false,
             {{"appearance", stringEnum({"light", "dark"})}, {"device", simulator}},
             {"appearance"}},
            {"set_language",
             "Set language and region",
             "Changes a simulator's language (e.g. \"de\", \"en-GB\") and region (e.g. \"DE\"). Apps see it "
             "after "
             "relaunching (launch_app).",
             false,
             false,
             {{"language", typed("string")}, {"region", typed("string")}, {"device", simulator}},
             {"language", "region"}},
            {"set_slow_animations",
             "Slow animations",
             "Turns slow animations on or off in a simulator.",
             false,
             false,
             {{"enabled", typed("boolean")}, {"device", simulator}},
             {"enabled"}},
            {"simulate",
             "Simulate event",
             "Sends a shake gesture or a memory warning to a simulator.",
             false,
             false,
             {{"event", stringEnum({"shake", "memory_warning"})}, {"device", simulator}},
             {"event"}},
            {"set_status_bar",
             "Set status bar",
             "\"clean\" shows Apple's 9:41 status bar with full signal and battery (for screenshots); "
             "\"reset\" "
             "restores it.",
             false,
             false,
             {{"mode", stringEnum({"clean", "reset"})}, {"device", simulator}},
             {"mode"}},
            {"add_sample_media",
             "Add sample media",
             "Adds sample photos, a video, and contacts to a simulator.",
             false,
             false,
             {{"device", simulator}},
             {}},
            {"list_snapshots",
             "List snapshots",
             "Saved App Data Snapshots of an app (its documents, settings, and caches).",
             true,
             false,
             {{"bundle_id", bundleID}},
             {"bundle_id"}},
            {"save_snapshot",
             "Save snapshot",
             "Saves a snapshot of an app's data in a simulator, to restore later.",
             false,
             false,
             {{"bundle_id", bundleID}, {"name", typed("string")}, {"device", simulator}},
             {"bundle_id"}},
            {"restore_snapshot",
             "Restore snapshot",
             "Replaces an app's data with a snapshot (from list_snapshots). The current data is lost.",
             false,
             true,
             {{"bundle_id", bundleID}, {"snapshot_id", typed("string")}, {"device", simulator}},
             {"bundle_id", "snapshot_id"}},
            {"erase_app_data",
             "Erase app data",
             "Deletes an app's documents, settings, caches, and app group data in the simulators. The app "
             "stays "
             "installed.",
             false,
             true,
             {{"bundle_id", bundleID}},
             {"bundle_id"}},
            {"delete_keychain_items",
             "Delete keychain items",
             "Deletes an app's keychain items in a simulator.",
             false,
             true,
             {{"bundle_id", bundleID}, {"device", simulator}},
             {"bundle_id"}},
            {"uninstall_app",
             "Uninstall app",
             "Removes an app and its data from a simulator.",
             false,
             true,
             {{"bundle_id", bundleID}, {"device", simulator}},
             {"bundle_id"}},
        };
    }();
    // The table is const and never grows, so references to its rows and the name pointers in them
    // stay valid while the program runs.
    return table;
}

} // namespace

// The agent reads this text to learn what leaving the argument out means, so it has to agree with
// how the handlers pick their default target.
const json& deviceProperty() {
    static const json value = stringProperty("Simulator or connected device name or ID from list_devices. "
                                             "Defaults to the device shown in Vuveru Roz.");
    return value;
}

// Published under the same argument name, "device", as deviceProperty(); only the description
// tells the agent that connected devices are not accepted.
const json& simulatorProperty() {
    static const json value = stringProperty(
        "Simulator name or UDID from list_devices. Defaults to the simulator shown in Vuveru Roz.");
    return value;
}

// Points the agent to list_apps, so that it looks the ID up instead of guessing it.
const json& bundleIDProperty() {
    static const json value = stringProperty("The app's bundle ID, from list_apps.");
    return value;
}

// These strings are published as the enum of set_permission's "permission" argument, so renaming
// one changes what agents have to send.
const std::vector<std::string>& permissionValues() {
    // The privacy services in their declaration order, then "all".
    static const std::vector<std::string> values{"calendar",   "camera",        "contacts-limited",
                                                 "contacts",   "location",      "location-always",
                                                 "photos-add", "photos",        "media-library",
                                                 "microphone", "motion",        "reminders",
                                                 "siri",       "notifications", "all"};
    return values;
}

// Taken from the rows, so a tool added to the table gets its name and position here without a
// second edit.
const std::vector<std::string>& catalogueNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& row : rows())
            list.emplace_back(row.name);
        // These have no row, so they follow the table at positions 23, 24 and 25 and are listed
        // after uninstall_app.
        for (const char* name : {"set_network", "block_host", "install_app"})
            list.emplace_back(name);
        return list;
    }();
    return names;
}

// An exact, case-sensitive search: "list_apps" gives 1, "install_app" gives 25, and "List_Apps" or
// an empty name gives nothing. The list is short enough for a linear scan.
std::optional<std::size_t> catalogueIndex(const std::string& name) {
    const auto& names = catalogueNames();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

// Builds the definition anew on each call. For "set_network", "block_host" and "install_app" it
// finds no row and returns nothing, although catalogueIndex() knows them; ToolRegistry::add()
// turns that into an exception.
std::optional<json> catalogueDefinition(const std::string& name) {
    for (const auto& row : rows())
        if (name == row.name)
            return build(row);
    return std::nullopt;
}

} // namespace MCPTools
