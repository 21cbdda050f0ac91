/*
 * Stores what was done on each device as one JSON object keyed by device identifier. Both public
 * functions read the whole file through loadAll; updateDeviceSession then alters one entry and
 * writes all of them back, whereas deviceSession leaves the file alone.
 */
#include "platform/xcrun/state/DeviceSessions.h"

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

void to_json(nlohmann::json& json, const DeviceSession& session) {
    // An unset preset is written as null, which from_json ignores because it is not a string.
    json = {{"statusBarPreset", session.statusBarPreset ? nlohmann::json(*session.statusBarPreset) : nullptr},
            {"openedURLs", session.openedURLs},
            {"profiles", session.profiles},
            {"launches", session.launches}};
}

void from_json(const nlohmann::json& json, DeviceSession& session) {
    // The reset matters for the preset, which is assigned below only when present and would
    // otherwise keep an earlier value.
    session = {};
    if (auto preset = json.find("statusBarPreset"); preset != json.end() && preset->is_string())
        session.statusBarPreset = preset->get<std::string>();
    session.openedURLs = json.value("openedURLs", std::vector<std::string>{});
    session.profiles = json.value("profiles", std::vector<std::string>{});
    session.launches = json.value("launches", std::vector<nlohmann::json>{});
}

std::filesystem::path deviceSessionsFile() {
    return coreSimulatorDirectory() / "ConnectedDeviceSessions.json";
}

namespace {

std::map<std::string, DeviceSession> loadAll() {
    const auto text = platform::readFile(deviceSessionsFile(), platform::maxStateFileSize);
    if (!text)
        return {};
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object())
        return {};
    return json.get<std::map<std::string, DeviceSession>>();
}

} // namespace

void updateDeviceSession(const std::string& identifier, const std::function<void(DeviceSession&)>& change) {
    auto all = loadAll();
    // An identifier not seen before gets an empty session here. If change throws, the file stays
    // as it was.
    change(all[identifier]);
    std::filesystem::create_directories(deviceSessionsFile().parent_path());
    if (!platform::writeFileAtomically(deviceSessionsFile(), nlohmann::json(all).dump(2) + "\n"))
        throw Failure("Unable to write " + deviceSessionsFile().string());
}

DeviceSession deviceSession(const std::string& identifier) {
    // Indexing adds an entry only to this local map, so an unknown identifier simply yields an
    // empty session.
    auto all = loadAll();
    return all[identifier];
}

} // namespace xcrun
