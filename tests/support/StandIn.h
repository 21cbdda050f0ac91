#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/AppBundle.h"

// Drives the xcrun stand-in of the build (toolDirectory()/xcrun) through its verbs, in the home
// folder $HOME points at (use a TemporaryHome). Helpers that set state up throw
// std::runtime_error with the tool's standard error when a verb fails.
namespace testsupport::standin {

struct Run {
    int exitStatus = -1; // -1 when killed or not started
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs the stand-in with `arguments` (after "xcrun"); kills it after `timeout`.
Run run(const std::vector<std::string>& arguments,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Like run(), but throws unless it exits with 0; answers its standard output.
std::string check(const std::vector<std::string>& arguments);

// "simctl create": answers the new UDID. `runtime` empty: the device type's default runtime.
std::string createSimulator(const std::string& name, const std::string& deviceType = "iPhone 16",
                            const std::string& runtime = "");
// Creates and boots a simulator; answers its UDID.
std::string bootedSimulator(const std::string& name, const std::string& deviceType = "iPhone 16",
                            const std::string& runtime = "");

// Writes an app bundle (Info.plist, icons, entitlements) below `folder`; see xcrun::makeAppBundle.
std::filesystem::path makeApp(const std::filesystem::path& folder, const xcrun::AppBundleSpec& bundleSpec);
// Makes the bundle in the temporary folder and runs "simctl install" with it.
void installApp(const std::string& udid, const xcrun::AppBundleSpec& bundleSpec);

// "devicectl standin attach --name <name> <more...>": answers the device identifier.
std::string attachDevice(const std::string& name, const std::vector<std::string>& more = {});

// The call log, one JSON object per call, oldest first; and emptying it.
std::vector<nlohmann::json> calls();
// The arguments (after "xcrun") of each logged call, oldest first.
std::vector<std::vector<std::string>> callArguments();
void clearCalls();

// Makes calls whose leading words begin with `words` ("simctl listapps") fail, hang, answer
// nothing or wait until the fault is removed (`kind` "fail", "hang", "empty", "held"); an empty
// kind removes the fault.
void setFault(const std::string& words, const std::string& kind);

} // namespace testsupport::standin
