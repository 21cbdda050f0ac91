/*
 * Changes the privacy permissions of an app on its simulators and keeps a main-thread map of the
 * last known states. apply() first writes the requested states into the map as a forecast, lets
 * perform() run on a background thread for the app's simulators one after another, and then has
 * load() replace the forecast with what readStates() finds. Writes to the map are followed by
 * subject_.notify(), and the getters call track() so that observers learn what to watch. perform()
 * picks the route for a service: `simctl privacy`, the camera row or the notification settings.
 */
#include "app/commands/Permissions.h"

#include "app/commands/SystemHelpers.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

namespace {

// An explicit udid wins even when app.devices doesn't contain it. Without one the first simulator
// stands for the app, and an app on no simulator gives nothing, which callers treat as "do
// nothing".
std::optional<std::string> chosenUdid(const SimulatorApp& app, const std::optional<std::string>& udid) {
    if (udid)
        return udid;
    if (app.devices.empty())
        return std::nullopt;
    return app.devices.front();
}

std::string countPhrase(std::size_t count) {
    return count == 1 ? "1 simulator" : std::to_string(count) + " simulators";
}

// Runs the change on every simulator that has the app, off the main thread; answers the udids
// where it failed.
auto performEverywhere(PermissionAction action, std::optional<PermissionService> service,
                       const SimulatorApp& app) {
    // The captures are copies because the closure runs on another thread, possibly after the
    // caller's references have ended. A failure doesn't stop the loop, so the remaining simulators
    // still get the change.
    return tasks::background([action, service, app] {
        std::vector<std::string> failures;
        for (const auto& udid : app.devices)
            if (!Permissions::perform(action, service, app.id, udid))
                failures.push_back(udid);
        return failures;
    });
}

auto readInBackground(const std::string& bundleID, const std::string& udid) {
    return tasks::background([bundleID, udid] { return Permissions::readStates(bundleID, udid); });
}

} // namespace

Permissions& Permissions::shared() {
    // Allocated once and never deleted, so no destructor runs at exit while observers or tasks may
    // still refer to it.
    static Permissions* instance = new Permissions;
    return *instance;
}

Permissions::Permissions() {
    defaults().remove("permissionActions");
}

const std::map<std::string, Permissions::States>& Permissions::states() const {
    subject_.track();
    return states_;
}

bool Permissions::isWorking() const {
    subject_.track();
    return isWorking_;
}

tasks::Subject::Subscription Permissions::subscribe(std::function<void()> fn) const {
    return subject_.subscribe(std::move(fn));
}

void Permissions::store(const std::string& key, States states) {
    // The map is updated before the notification, so a subscriber that reads states() from its
    // callback sees the new value.
    states_[key] = std::move(states);
    subject_.notify();
}

tasks::Task<> Permissions::apply(PermissionAction action, std::optional<PermissionService> service,
                                 const SimulatorApp& app) {
    // Leaves before isWorking_ is touched, so observers see no brief working phase for an app
    // without simulators.
    if (app.devices.empty())
        co_return;
    std::vector<PermissionService> services;
    if (service) {
        services.push_back(*service);
    } else {
        // Notifications stay out because perform() without a service doesn't change them either;
        // recording them here would show a change that no command makes.
        for (auto candidate : permissions::allServices())
            if (candidate != PermissionService::notifications)
                services.push_back(candidate);
    }
    for (const auto& udid : app.devices) {
        // operator[] creates the inner map for a simulator not read yet. Services outside the list
        // keep their recorded state.
        auto& inner = states_[stateKey(udid, app.id)];
        for (auto changed : services)
            inner[changed] = action;
    }
    isWorking_ = true;
    subject_.notify();

    // The app is copied: the caller's value may be gone by the time the commands finish.
    const SimulatorApp target = app;
    auto failed = co_await performEverywhere(action, service, target);
    // Cleared before the reload: observers see the work as finished while the map still holds the
    // requested states, until load() corrects them.
    isWorking_ = false;
    subject_.notify();
    // One simulator at a time. load() takes the app by reference, and `target` lives in this
    // coroutine's frame until the loop ends.
    for (const auto& udid : target.devices)
        co_await load(target, udid);
    // The count is of simulators, not of services: an app on three simulators where two fail gives
    // "2 simulators", however many services were changed.
    if (!failed.empty())
        reportFailures(action, service, target.name, failed.size());
}

void Permissions::reportFailures(PermissionAction action, std::optional<PermissionService> service,
                                 const std::string& appName, std::size_t failedCount) {
    dialogs::AlertRequest alert;
    alert.message = "Couldn\u2019t " + permissions::rawValue(action) + " " +
                    (service ? permissions::title(*service) : std::string("all permissions")) + " for " +
                    appName;
    // An empty optional is unequal to any service, so a change of all permissions takes the
    // general text below.
    if (service == PermissionService::notifications)
        alert.informativeText = "Notifications can be changed once " + appName + " has asked for them, on " +
                                countPhrase(failedCount) + " it hasn\u2019t yet.";
    else
        alert.informativeText = "Changing the permission failed on " + countPhrase(failedCount) + ".";
    dialogs::DialogPort::shared().runAlert(alert);
}

tasks::Task<> Permissions::load(const SimulatorApp& app, std::optional<std::string> udid) {
    auto chosen = chosenUdid(app, udid);
    if (!chosen)
        co_return;
    // Copied before the co_await: `app` is a reference, and nothing after the suspension may read
    // it.
    const std::string bundleID = app.id;
    const std::string simulator = *chosen;
    auto result = co_await readInBackground(bundleID, simulator);
    const auto key = stateKey(simulator, bundleID);
    // The lookup comes after the wait because the map may have changed meanwhile. An equal result
    // returns without notifying, which spares observers a needless update. A key not yet present
    // is stored even when the result is empty, so "read, no states" differs from "never read".
    if (auto it = states_.find(key); it != states_.end() && it->second == result)
        co_return;
    store(key, std::move(result));
}

void Permissions::refresh(const SimulatorApp& app, const std::optional<std::string>& udid) {
    auto chosen = chosenUdid(app, udid);
    if (!chosen)
        return;
    store(stateKey(*chosen, app.id), readStates(app.id, *chosen));
}

std::optional<PermissionAction> Permissions::state(PermissionService service, const SimulatorApp& app,
                                                   const std::optional<std::string>& udid) const {
    auto chosen = chosenUdid(app, udid);
    if (!chosen)
        return std::nullopt;
    // Tracked before the lookup, so an observer that finds no state now is still told when one
    // arrives.
    subject_.track();
    auto it = states_.find(stateKey(*chosen, app.id));
    if (it == states_.end())
        return std::nullopt;
    auto found = it->second.find(service);
    if (found == it->second.end())
        return std::nullopt;
    return found->second;
}

bool Permissions::runPrivacy(PermissionService service, const std::string& udid, PermissionAction action,
                             const std::string& bundleID) {
    // simctl expects this order: simulator, action, service, bundle identifier.
    return run(
        platform::toolPath(platform::Tool::xcrun),
        {"simctl", "privacy", udid, permissions::rawValue(action), permissions::rawValue(service), bundleID});
}

bool Permissions::perform(PermissionAction action, std::optional<PermissionService> service,
                          const std::string& bundleID, const std::string& udid) {
    if (!service) {
        if (action == PermissionAction::reset) {
            // A reset needs just one simctl call because of its "all" word, plus the camera edit.
            // Both results are taken before they are combined, so a failed reset doesn't skip the
            // camera.
            const bool privacy = run(platform::toolPath(platform::Tool::xcrun),
                                     {"simctl", "privacy", udid, "reset", "all", bundleID});
            const bool camera = setCamera(action, bundleID, udid);
            return privacy && camera;
        }
        bool ok = true;
        // The call stands left of `&& ok` on purpose: with `ok` first, one failure would
        // short-circuit and skip the services after it. If the first fails and the second
        // succeeds, both have run and the answer is false.
        for (auto bulk : bulkServices(action))
            ok = runPrivacy(bulk, udid, action, bundleID) && ok;
        ok = setCamera(action, bundleID, udid) && ok;
        return ok;
    }
    switch (*service) {
    case PermissionService::notifications:
        return setNotifications(action, bundleID, udid);
    case PermissionService::camera:
        return setCamera(action, bundleID, udid);
    default:
        return runPrivacy(*service, udid, action, bundleID);
    }
}

std::vector<PermissionService> Permissions::bulkServices(PermissionAction action) {
    std::vector<PermissionService> services;
    for (auto service : permissions::allServices()) {
        if (service == PermissionService::camera || service == PermissionService::contactsLimited ||
            service == PermissionService::notifications)
            continue;
        // Sent when granting, left out when revoking. The result follows the order of
        // allServices(), so locationAlways goes out at its place in that list.
        if (service == PermissionService::locationAlways && action != PermissionAction::grant)
            continue;
        services.push_back(service);
    }
    return services;
}
