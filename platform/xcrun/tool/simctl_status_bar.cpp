// simctl status_bar <device> override <options> | clear | list. Overrides add up until cleared
// and are kept in the running simulator's session; "list" prints the heading, its underline
// and one line per override.

#include <algorithm>
#include <iostream>

#include "platform/xcrun/state/SimulatorSession.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// Sets, clears and prints the status bar overrides held in a booted simulator's session. The table
// in overrides() drives this: it gives the accepted options, the rule for each value, the label to
// print and the order of storage. statusBar() checks the device and picks the action; override()
// loads the session, merges the new pairs into the stored ones and saves the result. The save
// comes after every pair has passed its checks, so one bad pair leaves the stored overrides as
// they were.
struct Override {
    const char* option;               // without "--"
    const char* label;                // in the list
    std::vector<std::string> allowed; // empty: any text
    int maximum;                      // for counts; -1 when not a count
};

const std::vector<Override>& overrides() {
    static const std::vector<Override> all = {
        {"time", "Time", {}, -1},
        {"dataNetwork",
         "DataNetworkType",
         {"hide", "wifi", "3g", "4g", "lte", "lte-a", "lte+", "5g", "5g+", "5g-uwb", "5g-uc"},
         -1},
        {"wifiMode", "WiFi Mode", {"searching", "failed", "active"}, -1},
        {"wifiBars", "WiFi Bars", {}, 3},
        {"cellularMode", "Cellular Mode", {"notSupported", "searching", "failed", "active"}, -1},
        {"cellularBars", "Cellular Bars", {}, 4},
        {"operatorName", "Operator Name", {}, -1},
        {"batteryState", "Battery State", {"charging", "charged", "discharging"}, -1},
        {"batteryLevel", "Battery Level", {}, 100},
    };
    return all;
}

// The two checks are independent and an entry may need neither: time and operatorName take any
// text, even an empty one.
void checkValue(const Override& entry, const std::string& value) {
    if (!entry.allowed.empty() &&
        std::find(entry.allowed.begin(), entry.allowed.end(), value) == entry.allowed.end())
        throw Failure("Invalid value for --" + std::string(entry.option) + ": " + value, 64);
    if (entry.maximum >= 0) {
        // Testing for digits first shuts out signs and leading spaces, which std::stoi would
        // accept, and the limit of three characters keeps it from overflowing. For batteryLevel,
        // "100" passes, "101" exceeds the maximum and "1000" is already too long.
        const bool digits =
            !value.empty() && value.size() <= 3 && std::all_of(value.begin(), value.end(), ::isdigit);
        if (!digits || std::stoi(value) > entry.maximum)
            throw Failure("--" + std::string(entry.option) + " takes a number from 0 to " +
                              std::to_string(entry.maximum) + ", not " + value,
                          64);
    }
}

int override(const Simulator& simulator, const Arguments& options) {
    if (options.empty() || options.size() % 2 != 0)
        throw Failure("Usage: simctl status_bar <device> override <--option value>...", 64);
    auto session = SimulatorSession::load(simulator);
    // Starting from the stored pairs keeps earlier overrides that this call does not mention.
    std::map<std::string, std::string> values(session.statusBar.begin(), session.statusBar.end());
    for (std::size_t i = 0; i < options.size(); i += 2) {
        const auto& option = options[i];
        const auto found = std::find_if(overrides().begin(), overrides().end(), [&](const Override& entry) {
            return "--" + std::string(entry.option) == option;
        });
        if (found == overrides().end())
            throw Failure("Unknown status bar override: " + option, 64);
        checkValue(*found, options[i + 1]);
        // Replaces a stored value, and when an option is given twice the last one stays.
        values[found->option] = options[i + 1];
    }
    // Rebuilt in table order, whatever the order of the arguments: wifiBars followed by time is
    // stored as time, wifiBars. A stored option that the table lacks is dropped here.
    session.statusBar.clear();
    for (const auto& entry : overrides())
        if (auto value = values.find(entry.option); value != values.end())
            session.statusBar.emplace_back(entry.option, value->second);
    session.save(simulator);
    return 0;
}

int statusBar(const Arguments& rest) {
    if (rest.size() < 2)
        throw Failure("Usage: simctl status_bar <device> [list|clear|override <override arguments>]", 64);
    const auto simulator = requireBooted(rest[0]);
    const auto& action = rest[1];
    if (action == "override")
        return override(simulator, Arguments(rest.begin() + 2, rest.end()));
    // "override" has returned by now; the actions below take no further arguments.
    if (rest.size() != 2)
        throw Failure("Usage: simctl status_bar <device> [list|clear|override <override arguments>]", 64);
    if (action == "clear") {
        auto session = SimulatorSession::load(simulator);
        session.statusBar.clear();
        session.save(simulator);
        return 0;
    }
    if (action == "list") {
        std::cout << "Current Status Bar Overrides:\n=============================\n";
        // The table turns each stored option into its label, so batteryLevel with 80 prints
        // "Battery Level: 80".
        for (const auto& [option, value] : SimulatorSession::load(simulator).statusBar)
            for (const auto& entry : overrides())
                if (option == entry.option)
                    std::cout << entry.label << ": " << value << '\n';
        return 0;
    }
    throw Failure("Unknown status_bar action: " + action, 64);
}

const VerbGroup verbs{
    {{"simctl", "status_bar"},
     statusBar,
     "simctl status_bar <device> [list|clear|override <override arguments>]"},
};

} // namespace

} // namespace xcrun
