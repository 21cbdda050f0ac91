// devicectl verbs on an app's data container and on running processes:
//   device copy from --device <d> --domain-type appDataContainer --domain-identifier <bundle id>
//       --source <path in the container> --destination <path on the Mac>
//   device copy to   ... --source <path on the Mac> --destination <path in the container>
//       [--remove-existing-content true]
//   device info processes --device <d>
//   device process terminate --device <d> --pid <pid>
// A device app's container lives in $HOME/Library/Developer/CoreSimulator/DeviceAppData/
// <device identifier>/<bundle id> and starts with empty "Documents", "Library" and "tmp". Apps
// launched with "device process launch" run until terminated. Writing a number N to
// devicectl-copy-failure (beside the other state files) makes the Nth copy from now fail.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/system/Home.h"
#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSessions.h"
#include "platform/xcrun/tool/DeviceTool.h"

namespace xcrun {

namespace {

namespace fs = std::filesystem;

// The copy countdown and the app containers both live below this folder.
fs::path stateFolder() {
    return platform::homeDirectory() / "Library/Developer/CoreSimulator";
}

// Counts the copy down and fails the one that reaches zero.
void countCopy() {
    const auto file = stateFolder() / "devicectl-copy-failure";
    std::istringstream in(platform::readFile(file, platform::maxManifestFileSize).value_or(""));
    // A missing file reads as an empty string and, like text that doesn't start with a number,
    // fails this extraction, so copies go ahead as normal.
    long left = 0;
    if (!(in >> left))
        return;
    // With 3 in the file, the first two copies leave 2 and then 1, and the third fails. Removing
    // the file before throwing makes the failure happen once; the copy after it works again. Zero
    // or a negative number fails the next copy.
    if (left <= 1) {
        fs::remove(file);
        throw Failure("The file couldn’t be copied (the device stopped responding).", 1);
    }
    std::ofstream(file, std::ios::trunc) << (left - 1);
}

// The reference points into `device.apps`, so it is valid only as long as that device lives and
// its list is unchanged.
const DeviceAppRecord& requireApp(const ConnectedDevice& device, const std::string& bundle) {
    const auto found = std::find_if(device.apps.begin(), device.apps.end(), [&](const DeviceAppRecord& app) {
        return app.bundleIdentifier == bundle;
    });
    if (found == device.apps.end())
        throw Failure("The application " + bundle + " is not installed on " + device.name + ".", 1);
    return *found;
}

// The container's path for `inside` ("/" is the container itself); no step may leave it.
fs::path containerPath(const ConnectedDevice& device, const Options& options, const std::string& inside) {
    // An absent option compares unequal to the string, so leaving out "--domain-type" fails here
    // too.
    if (options.value("--domain-type") != "appDataContainer")
        throw Failure("Only the appDataContainer domain is available.", 64);
    const auto bundle = options.value("--domain-identifier");
    if (!bundle)
        throw Failure("Missing expected argument '--domain-identifier <identifier>'", 64);
    // Called for its check alone: it throws before any folder is made, so an app that isn't
    // installed gets no container.
    requireApp(device, *bundle);
    const auto container = stateFolder() / "DeviceAppData" / device.identifier / *bundle;
    // The three folders are made only when the container itself is absent. An existing container
    // is left as it is, even if one of them has been deleted from it.
    if (!fs::exists(container))
        for (const auto* item : {"Documents", "Library", "tmp"})
            fs::create_directories(container / item);
    // Dropping the root matters because appending an absolute path with "/" would replace the
    // container. Normalising folds inner steps, so any remaining climb is at the front:
    // "/Documents/../tmp" becomes "tmp", while "Documents/../../x" becomes "../x" and is refused.
    const auto relative = fs::path(inside).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..")
        throw Failure("The path " + inside + " is outside the container.", 1);
    // "/" leaves an empty path and "Documents/.." leaves ".", and both mean the container itself.
    return relative.empty() || relative == "." ? container : container / relative;
}

std::string copyText(const nlohmann::json&) {
    return "Copied.\n";
}

int copyFrom(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.copy.from",
        [](const Options& options) {
            const auto device = requireDevice(options, true);
            // Without "--source" the whole container is copied.
            const auto source = containerPath(device, options, options.value("--source").value_or("/"));
            const auto destination = options.value("--destination");
            if (!destination)
                throw Failure("Missing expected argument '--destination <path>'", 64);
            if (!fs::exists(source))
                throw Failure("The file " + options.value("--source").value_or("/") + " doesn’t exist.", 1);
            // Comes after the argument and existence checks, so a call refused by them doesn't use
            // up a step of the countdown.
            countCopy();
            // The error_code overloads report a file system error in `error` instead of throwing,
            // so it can be turned into a Failure below.
            std::error_code error;
            // A folder's contents land directly in the destination: copying "Documents" holding
            // a.txt to "out" gives "out/a.txt", not "out/Documents/a.txt". The destination and its
            // missing parents are created first. Links inside are copied as links, and files of
            // the same name are overwritten.
            if (fs::is_directory(source)) {
                fs::create_directories(*destination, error);
                if (!error)
                    fs::copy(source, *destination,
                             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                                 fs::copy_options::overwrite_existing,
                             error);
            } else {
                // For a single file no parent folder is created. If the destination is an existing
                // folder, the file goes into it under its own name.
                fs::copy(source, *destination, fs::copy_options::overwrite_existing, error);
            }
            if (error)
                throw Failure("The file couldn’t be copied: " + error.message(), 1);
            return nlohmann::json{{"destination", *destination}};
        },
        copyText);
}

int copyTo(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.copy.to",
        [](const Options& options) {
            const auto device = requireDevice(options, true);
            const auto source = options.value("--source");
            const auto destination = options.value("--destination");
            if (!source || !destination)
                throw Failure("Missing expected argument '--source <path>' or '--destination <path>'", 64);
            // Resolving the target checks the domain, the app and the path, and creates the
            // container on first use, all before the source on the Mac is looked at.
            const auto target = containerPath(device, options, *destination);
            if (!fs::exists(*source))
                throw Failure("The file " + *source + " doesn’t exist.", 1);
            countCopy();
            std::error_code error;
            // Only the exact word "true" clears the target. Otherwise a copied folder is merged
            // into it: files of the same name are overwritten and others stay.
            if (options.value("--remove-existing-content") == "true")
                fs::remove_all(target, error);
            // fs::copy does not create missing parents, so a target such as "Documents/a/b.txt"
            // needs "Documents/a" first.
            fs::create_directories(target.parent_path(), error);
            fs::copy(*source, target,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                         fs::copy_options::overwrite_existing,
                     error);
            if (error)
                throw Failure("The file couldn’t be copied: " + error.message(), 1);
            return nlohmann::json{{"destination", *destination}};
        },
        copyText);
}

// Works on a locked device as well, unlike the copies and terminate.
int processes(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.info.processes",
        [](const Options& options) {
            const auto device = requireDevice(options, false);
            nlohmann::json running = nlohmann::json::array();
            // This entry doesn't come from the session, so the list is never empty, and terminate,
            // which searches the recorded launches, can't find it.
            running.push_back({{"executable", "file:///usr/libexec/backboardd"}, {"processIdentifier", 31}});
            for (const auto& launch : deviceSession(device.identifier).launches) {
                const auto bundle = launch.value("bundleIdentifier", "");
                const auto app =
                    std::find_if(device.apps.begin(), device.apps.end(),
                                 [&](const DeviceAppRecord& a) { return a.bundleIdentifier == bundle; });
                // A launch record outlives its app in the session, so records whose app is no
                // longer on the device are left out.
                if (app == device.apps.end())
                    continue;
                auto url = app->url;
                if (!url.ends_with("/"))
                    url += "/";
                running.push_back({{"executable", url + app->name},
                                   {"processIdentifier", launch.value("processIdentifier", 0)}});
            }
            return nlohmann::json{{"runningProcesses", running}};
        },
        [](const nlohmann::json& result) {
            std::string text;
            for (const auto& process : result["runningProcesses"])
                text += std::to_string(process["processIdentifier"].get<long long>()) + " " +
                        process["executable"].get<std::string>() + "\n";
            return text;
        });
}

int terminate(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.process.terminate",
        [](const Options& options) {
            const auto device = requireDevice(options, true);
            const auto pidText = options.value("--pid");
            if (!pidText)
                throw Failure("Missing expected argument '--pid <pid>'", 64);
            const long long pid = std::stoll(*pidText);
            bool found = false;
            // The callback edits the session and reports through `found`, which is read only after
            // the update returns. Comparing sizes tells whether a record matched, and all records
            // with that number go at once.
            updateDeviceSession(device.identifier, [&](DeviceSession& session) {
                const auto before = session.launches.size();
                std::erase_if(session.launches, [&](const nlohmann::json& launch) {
                    // The 0LL default sets the type as well as the fallback, so the number is read
                    // as a long long like `pid`.
                    return launch.value("processIdentifier", 0LL) == pid;
                });
                found = session.launches.size() != before;
            });
            if (!found)
                throw Failure("No process with the identifier " + *pidText + " is running.", 1);
            return nlohmann::json{{"processIdentifier", pid}};
        },
        [](const nlohmann::json&) { return std::string("Terminated.\n"); });
}

const VerbGroup verbs{
    {{"devicectl", "device", "copy", "from"},
     copyFrom,
     "devicectl device copy from --device <device> --domain-type appDataContainer --domain-identifier "
     "<bundle id> "
     "--source <path> --destination <path>"},
    {{"devicectl", "device", "copy", "to"},
     copyTo,
     "devicectl device copy to --device <device> --domain-type appDataContainer --domain-identifier <bundle "
     "id> "
     "--source <path> --destination <path> [--remove-existing-content true]"},
    {{"devicectl", "device", "info", "processes"},
     processes,
     "devicectl device info processes --device <device>"},
    {{"devicectl", "device", "process", "terminate"},
     terminate,
     "devicectl device process terminate --device <device> --pid <pid>"},
};

} // namespace

} // namespace xcrun
