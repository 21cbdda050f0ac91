#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/PermissionService.h"
#include "app/commands/SimulatorApps.h"
#include "platform/system/PropertyList.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"

// The privacy permissions of user apps on the booted simulators: changes them one service at a
// time or all at once on every simulator that has the app, and keeps the last known state of each
// service per app and simulator. The model is main-thread only; the static operations block on
// child processes and files and run on background threads (the agent tools call perform()).
class Permissions {
public:
    using States = std::map<PermissionService, PermissionAction>;

    // The one instance. Creating it removes the obsolete settings key "permissionActions".
    static Permissions& shared();
    Permissions();

    // Last known states keyed by udid + " " + bundle identifier; a service missing from the inner
    // map has no state. Reading tracks the value for observeOnce().
    const std::map<std::string, States>& states() const;
    bool isWorking() const;
    // Told on every change of states() or isWorking().
    [[nodiscard]] tasks::Subject::Subscription subscribe(std::function<void()> fn) const;

    // Applies `action` to `service` (nothing: every service but notifications) on every simulator
    // of `app`. Records the requested states at once, runs the commands in the background, then
    // reloads the real states and reports failures in one alert. The returned task ends after that.
    tasks::Task<> apply(PermissionAction action, std::optional<PermissionService> service,
                        const SimulatorApp& app);
    // Reads the states on `udid` (nothing: the app's first simulator) in the background and stores
    // them when they differ from the stored ones.
    tasks::Task<> load(const SimulatorApp& app, std::optional<std::string> udid = std::nullopt);
    // The same read on the calling thread; always stores and notifies.
    void refresh(const SimulatorApp& app, const std::optional<std::string>& udid = std::nullopt);
    std::optional<PermissionAction> state(PermissionService service, const SimulatorApp& app,
                                          const std::optional<std::string>& udid = std::nullopt) const;

    // Performs one change on one simulator; true when every step succeeded. Blocks.
    static bool perform(PermissionAction action, std::optional<PermissionService> service,
                        const std::string& bundleID, const std::string& udid);
    // The services that a grant or revoke of all services sends through `simctl privacy`.
    static std::vector<PermissionService> bulkServices(PermissionAction action);
    static bool runPrivacy(PermissionService service, const std::string& udid, PermissionAction action,
                           const std::string& bundleID);

    // The permission stores of a simulator. Every operation refuses (nothing, false or no state)
    // a udid that is not a UUID or whose simulator folder does not exist.
    static States readStates(const std::string& bundleID, const std::string& udid);
    // Edits the camera row of the privacy database and restarts the privacy service.
    static bool setCamera(PermissionAction action, const std::string& bundleID, const std::string& udid);
    // Rewrites the app's notification status while the simulator is shut down, then boots it
    // again and relaunches the app when it had been running. False when the app never asked, or
    // when the simulator could not be shut down (then nothing is written).
    static bool setNotifications(PermissionAction action, const std::string& bundleID,
                                 const std::string& udid);
    static std::optional<std::int64_t> notificationStatus(const std::string& bundleID,
                                                          const std::string& udid);
    // Rewrites the settings file atomically (temporary file and rename).
    static bool writeNotificationStatus(std::int64_t status, const std::string& bundleID,
                                        const std::string& udid);
    static std::optional<std::filesystem::path> notificationSettingsURL(const std::string& udid);
    static std::optional<std::filesystem::path> privacyDatabaseURL(const std::string& udid);
    static std::optional<std::filesystem::path> locationClientsURL(const std::string& udid);
    static std::optional<platform::PlistValue::Dictionary>
    sectionArchive(const platform::PlistValue::Dictionary& settings, const std::string& bundleID);
    static std::optional<std::int64_t> authorizationStatus(const platform::PlistValue& element);
    static bool run(const std::string& path, const std::vector<std::string>& arguments);
    // The privacy database's service name of `service`, or nothing for services not kept there.
    static std::optional<std::string> databaseServiceName(PermissionService service);

    static std::string stateKey(const std::string& udid, const std::string& bundleID) {
        return udid + " " + bundleID;
    }

private:
    static void reportFailures(PermissionAction action, std::optional<PermissionService> service,
                               const std::string& appName, std::size_t failedCount);
    void store(const std::string& key, States states);

    std::map<std::string, States> states_;
    bool isWorking_ = false;
    tasks::Subject subject_;
};
