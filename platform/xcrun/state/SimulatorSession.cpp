/*
 * Stores the running state of a booted simulator as JSON in its device folder, stamped with an
 * identity of the current boot. save() writes that stamp and load() compares it with one computed
 * afresh, so a file from a different boot gives an empty session.
 */
#include "platform/xcrun/state/SimulatorSession.h"

#include <nlohmann/json.hpp>

#include "platform/system/PropertyList.h"

namespace xcrun {

namespace {

std::filesystem::path sessionFile(const Simulator& simulator) {
    return simulator.folder / "session.json";
}

// The boot a session belongs to: the boot marker's content (the booting process) and its
// modification time.
std::string bootIdentity(const Simulator& simulator) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(simulator.bootMarker(), error);
    if (error)
        return {};
    // The tick count serves only for comparison: marker text "4711" and 1000 ticks give
    // "4711@1000".
    return platform::readFile(simulator.bootMarker(), platform::maxStateFileSize).value_or("") + "@" +
           std::to_string(time.time_since_epoch().count());
}

} // namespace

SimulatorSession SimulatorSession::load(const Simulator& simulator) {
    SimulatorSession session;
    const auto text = platform::readFile(sessionFile(simulator), platform::maxStateFileSize);
    if (!text)
        return session;
    // Passing false turns parse exceptions off; malformed text gives a value that is not an
    // object, and the check below then returns the empty session.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || json.value("boot", "") != bootIdentity(simulator))
        return session;
    session.runningApps = json.value("runningApps", std::map<std::string, int>{});
    session.notifyStates = json.value("notifyStates", std::map<std::string, std::uint64_t>{});
    session.postedNotifications = json.value("postedNotifications", std::vector<std::string>{});
    session.statusBar = json.value("statusBar", std::vector<std::pair<std::string, std::string>>{});
    session.frontApp = json.value("frontApp", "");
    return session;
}

void SimulatorSession::save(const Simulator& simulator) const {
    const nlohmann::json json = {
        {"boot", bootIdentity(simulator)}, {"runningApps", runningApps},
        {"notifyStates", notifyStates},    {"postedNotifications", postedNotifications},
        {"statusBar", statusBar},          {"frontApp", frontApp}};
    if (!platform::writeFileAtomically(sessionFile(simulator), json.dump(2) + "\n"))
        throw Failure("Unable to write the session of device " + simulator.udid);
}

Simulator requireBooted(const std::string& device) {
    auto simulator = DeviceSet().require(device);
    // require() has already thrown if there is no such device, so this concerns an existing
    // simulator in another state; 149 sets it apart from the default exit code 1.
    if (!simulator.isBooted())
        throw Failure("Unable to lookup in current state: " + stateName(simulator.state), 149);
    return simulator;
}

std::filesystem::path memoryWarningFile(const Simulator& simulator) {
    return simulator.dataPath() / "var" / "run" / "memory_warning_simulation";
}

} // namespace xcrun
