#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/push/APNs.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// The model of the device push window: the device, its apps, the chosen app with its token and
// environment (remembered per app in the settings), the payload, the stored key's credentials and
// whether a send is running. Every field notifies only on a change. Main thread only.
class DevicePushState {
public:
    DevicePushState();

    tasks::Observable<std::optional<PhysicalDevice>> device;
    tasks::Observable<std::vector<DeviceApp>> apps;
    tasks::Observable<bool> isLoadingApps{false};
    // Changing it to another app loads that app's stored token and environment.
    tasks::Observable<std::optional<std::string>> appID;
    tasks::Observable<std::string> token;
    tasks::Observable<APNs::Environment> environment{APNs::Environment::sandbox};
    tasks::Observable<std::string> payload;
    tasks::Observable<std::optional<APNs::Credentials>> credentials;
    tasks::Observable<bool> isSending{false};

    std::optional<DeviceApp> selectedApp() const;
    // "Paste the app’s device token", "Device tokens are at least 64 hex characters", or nothing.
    std::optional<std::string> tokenProblem() const;
    // True when Send Push may run.
    bool canSend() const;

    // Loads the device's apps and chooses one (the one chosen before, else the last app sent to,
    // else the first). Only the latest load is stored: a list that arrives after a newer load
    // began is dropped.
    tasks::Task<> loadApps(PhysicalDevice device);
    // Sends the push with the values of this moment and reports the outcome by toast.
    tasks::Task<> send();
    // Deletes the key and the credentials, without asking.
    void removeKey();

    // Lists a device's apps; blocks (the device tool by default; tests put a stand-in in place).
    std::function<std::vector<DeviceApp>(const std::string&)> appLister = [](const std::string& id) {
        return PhysicalDeviceTools::apps(id, false);
    };

private:
    void loadPerAppValues();

    std::optional<std::string> previousAppID_;
    std::uint64_t loads_ = 0;
    tasks::Subject::Subscription appIDSubscription_;
    // Last: goes first, ending loads and sends still running.
    tasks::Owner owner_;
};
