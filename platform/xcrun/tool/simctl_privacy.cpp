// simctl privacy: grants, revokes and resets privacy services of an app in a booted simulator by
// changing its privacy database and location clients list, so that a read of those stores agrees.
// Like the real tool it cannot change the camera or notifications.

#include <algorithm>
#include <map>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorStores.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

namespace {

// The services the tool takes, with their privacy-database name (empty for location services).
const std::map<std::string, std::string>& services() {
    // The map is built once, on the first call, and iterates in name order. Both contacts services
    // share one database name, so only the value written by databaseChange tells them apart. An
    // empty name sends a service to changeLocation instead of the database.
    static const std::map<std::string, std::string> table{
        {"calendar", "kTCCServiceCalendar"},
        {"contacts-limited", "kTCCServiceAddressBook"},
        {"contacts", "kTCCServiceAddressBook"},
        {"location", ""},
        {"location-always", ""},
        {"photos-add", "kTCCServicePhotosAdd"},
        {"photos", "kTCCServicePhotos"},
        {"media-library", "kTCCServiceMediaLibrary"},
        {"microphone", "kTCCServiceMicrophone"},
        {"motion", "kTCCServiceMotion"},
        {"reminders", "kTCCServiceReminders"},
        {"siri", "kTCCServiceSiri"},
    };
    return table;
}

// Builds one statement on the access table. A reset without a bundle leaves off the client
// condition and so deletes the service's rows for every app. Grant and revoke dereference the
// bundle, so the caller must have made sure there is one, as privacy does.
std::string databaseChange(const std::string& action, const std::string& service, const std::string& tccName,
                           const std::optional<std::string>& bundle) {
    if (action == "reset") {
        std::string statement = "DELETE FROM access WHERE service = " + sqlLiteral(tccName);
        if (bundle)
            statement += " AND client = " + sqlLiteral(*bundle);
        return statement + ";";
    }
    // Revoke is tested first, so it writes 0 for limited contacts too; a grant writes 3 for
    // limited contacts and 2 for the rest. Granting photos to com.example.app gives the row
    // kTCCServicePhotos, com.example.app, 0, 2, 2, 1, 0.
    const char* value = action == "revoke" ? "0" : (service == "contacts-limited" ? "3" : "2");
    return "INSERT OR REPLACE INTO access (service, client, client_type, auth_value, auth_reason, "
           "auth_version, "
           "flags) VALUES (" +
           sqlLiteral(tccName) + ", " + sqlLiteral(*bundle) + ", 0, " + value + ", 2, 1, 0);";
}

// Reset passes no value, which is distinct from the 1 that revoke stores. The service matters only
// for a grant: 4 for location-always, 2 for location.
void changeLocation(const Simulator& simulator, const std::string& action, const std::string& service,
                    const std::string& bundle) {
    if (action == "reset")
        setLocationAuthorization(simulator, bundle, std::nullopt);
    else if (action == "revoke")
        setLocationAuthorization(simulator, bundle, 1);
    else
        setLocationAuthorization(simulator, bundle, service == "location-always" ? 4 : 2);
}

int privacy(const Arguments& rest) {
    if (rest.size() < 3 || rest.size() > 4)
        throw Failure("Usage: simctl privacy <device> <action> <service> [<bundle identifier>]", 64);
    // The device and its state are checked before the action and service, so a bad action on a
    // device that is not booted reports the state, with code 149.
    const auto simulator = DeviceSet().require(rest[0]);
    if (!simulator.isBooted())
        throw Failure("Unable to lookup in current state: " + stateName(simulator.state), 149);
    const std::string& action = rest[1];
    const std::string& service = rest[2];
    const std::optional<std::string> bundle = rest.size() == 4 ? std::optional(rest[3]) : std::nullopt;
    if (action != "grant" && action != "revoke" && action != "reset")
        throw Failure("Unknown action: " + action, 64);
    if (service != "all" && services().count(service) == 0)
        throw Failure("Unknown or unsupported service: " + service, 64);
    // Only reset may leave out the bundle. Both databaseChange and changeLocation rely on this
    // check.
    if (action != "reset" && !bundle)
        throw Failure("A bundle identifier is required to " + action + " " + service, 64);
    // Arguments are fully checked by now, so a refused command never gets as far as the stores.
    ensureSimulatorStores(simulator);

    // All database changes of one command share a transaction. IMMEDIATE takes SQLite's write lock
    // at the start rather than at the first change.
    std::vector<std::string> statements{"BEGIN IMMEDIATE;"};
    std::vector<std::string> chosen;
    if (service == "all") {
        // Limited contacts would follow contacts in name order and replace its row's 2 with 3, so
        // "all" skips it. Revoke and reset do the same for both location services, so one is
        // enough; a grant needs both. Of the 12 names, a grant picks 11 and the others 10.
        for (const auto& [name, tcc] : services())
            if (name != "contacts-limited" && (name != "location-always" || action == "grant"))
                chosen.push_back(name);
    } else {
        chosen.push_back(service);
    }
    for (const auto& name : chosen) {
        // The lookup cannot throw: each chosen name comes from the table or was checked against
        // it.
        const auto& tcc = services().at(name);
        if (!tcc.empty())
            statements.push_back(databaseChange(action, name, tcc, bundle));
    }
    statements.push_back("COMMIT;");
    // A database failure ends the command before any location change. For a location service
    // alone, the transaction is simply empty.
    if (!runSQLite(privacyDatabase(simulator), statements))
        throw Failure("Failed to " + action + " access to " + service, 1);
    // Location last, so that "always" wins over "while using" when both are granted.
    for (const auto& name : {std::string("location"), std::string("location-always")}) {
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end())
            continue;
        if (bundle) {
            changeLocation(simulator, action, name, *bundle);
        } else {
            // Resetting a location service for every app empties the clients list.
            const auto path = locationClients(simulator);
            platform::writePlistFileAtomically(path, platform::PlistValue::Dictionary{},
                                               platform::PlistFormat::binary);
        }
    }
    return 0;
}

const VerbGroup verbs{
    {{"simctl", "privacy"},
     privacy,
     "simctl privacy <device> grant|revoke|reset <service>|all [<bundle identifier>]"},
};

} // namespace

} // namespace xcrun
