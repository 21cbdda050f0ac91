#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/ConnectedDevices.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

// The options of devicectl verbs that take a value.
const std::set<std::string>& deviceOptionsWithValue();

// Runs one devicectl verb: parses its options, runs `body` and writes the answer as the real
// tool does: {"info": {..., "outcome": "success"}, "result": <body's result>} to the file named by
// "--json-output" ("-" is standard output); without it, `text` of the result unless "-q". A
// Failure is written as {"info": {..., "outcome": "failed"}, "error": {...}} and passed on.
int runDeviceCommand(const Arguments& rest, const std::string& commandType,
                     const std::function<nlohmann::json(const Options&)>& body,
                     const std::function<std::string(const nlohmann::json&)>& text);

// The connected device named by "--device". Fails when it is unknown or detached, and when it is
// locked and `needsUnlocked`.
ConnectedDevice requireDevice(const Options& options, bool needsUnlocked);
// Fails unless the device offers `feature`.
void requireCapability(const ConnectedDevice& device, const std::string& feature);

// The device as the list and details commands describe it.
nlohmann::json deviceJSON(const ConnectedDevice& device);

// The screen of the device's model in pixels; an iPhone's when the model is unknown.
std::pair<int, int> screenSize(const ConnectedDevice& device);

} // namespace xcrun
