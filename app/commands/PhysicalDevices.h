#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/PhysicalDeviceTools.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// One connected iPhone or iPad.
struct PhysicalDevice {
    std::string id; // the device tool's identifier, passed as "--device"
    std::string name;
    std::optional<std::string> model; // marketing name
    std::optional<std::string> productType;
    // Feature identifiers, such as "com.apple.coredevice.feature.simulateStatusBar"; empty until
    // fetched and when the fetch failed.
    std::set<std::string> capabilities;

    bool operator==(const PhysicalDevice&) const = default;
};

// The live list of real, connected iOS and iPadOS devices, polled from the device tool: a pass at
// once, then one pass 8 s after the previous one ended. A device's capabilities and apps are
// fetched once when it is newly listed (and again when it comes back after dropping out), and
// stored before the device is published in `devices`. After every pass the keys of `apps` and
// `capabilities` are ids of listed devices. Values are stored only when they change, so a pass
// that finds nothing new wakes no observer. Main thread only; the child processes run in
// background work, one after another.
class PhysicalDevices {
public:
    static PhysicalDevices& shared();

    PhysicalDevices() = default;
    PhysicalDevices(const PhysicalDevices&) = delete;
    PhysicalDevices& operator=(const PhysicalDevices&) = delete;

    tasks::Observable<std::vector<PhysicalDevice>> devices;
    tasks::Observable<std::map<std::string, std::vector<DeviceApp>>> apps;
    tasks::Observable<std::map<std::string, std::set<std::string>>> capabilities;
    // The poll; absent until it starts.
    const std::optional<tasks::Task<>>& task() const { return task_; }

    // Starts the poll once; later calls, and every call in a test host, do nothing.
    void start();
    // Starts the poll once, also in a test host (the tests of the poll itself).
    void startPolling();
    // Answers once the poll's first pass has published the list (at once when it has, or when no
    // poll was started: a list set by hand), or once `bound` has passed on the shared clock while
    // that pass still runs: a slow device tool then leaves the list as it is (empty at start).
    // Ends with tasks::Cancelled when the model goes first.
    tasks::Task<> firstPass(tasks::Duration bound);

    // The listed devices that count: physical, connected, iOS or iPadOS, with an identifier and a
    // name; in the listing's order. Anything unexpected gives an empty list.
    static std::vector<PhysicalDevice> parseDevices(const std::string& output);
    static std::optional<PhysicalDevice> parseDevice(const nlohmann::json& object);
    // Runs the details command; blocks. Empty on failure.
    static std::set<std::string> fetchCapabilities(const std::string& deviceID);
    static std::set<std::string> parseCapabilities(const std::string& output);

private:
    tasks::Task<> poll();
    // Lists the devices, fetches what is missing of the new ones and publishes them.
    tasks::Task<> pass();

    std::optional<tasks::Task<>> task_;
    std::optional<tasks::Task<>> firstPass_;
    // Last: goes first, ending a pass that is still running or sleeping.
    tasks::Owner owner_;
};
