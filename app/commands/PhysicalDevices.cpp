/*
 * Keeps the list of connected devices current by polling `devicectl`. startPolling() starts one
 * pass and a loop that waits for it and then repeats. A pass runs the child processes on
 * background threads, parses their JSON, looks up capabilities and apps for devices that have no
 * cached entry, drops the entries of devices that have gone, and publishes the device list last.
 * The parsers hold no state and answer unusable output with an empty result, so a failed command
 * looks like "no devices".
 */
#include "app/commands/PhysicalDevices.h"

#include <chrono>

#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

PhysicalDevices& PhysicalDevices::shared() {
    static auto* instance = new PhysicalDevices;
    return *instance;
}

void PhysicalDevices::start() {
    // Unlike startPolling(), this entry does nothing in a test run, so tests don't start real
    // child processes by accident.
    if (task_ || isRunningTests())
        return;
    startPolling();
}

void PhysicalDevices::startPolling() {
    // task_ marks that the loop exists; without this check a second call would start a second loop
    // beside the first.
    if (task_)
        return;
    // Set before poll() is called, because poll() dereferences firstPass_.
    firstPass_ = pass();
    task_ = poll();
}

namespace {

// Waits for `task` beside whoever else awaits it (a task keeps one awaiter; then() keeps any
// number), but no longer than `bound`: the first of the two resumes the waiter and the other then
// finds nobody to resume. Rethrows what the task ended with when it has ended.
struct JoinedWithin {
    tasks::Task<> task;
    tasks::Duration bound;
    // A finished task needs no suspension; await_resume() then runs at once and passes on its
    // error, if any.
    bool await_ready() const { return task.isDone(); }
    void await_suspend(std::coroutine_handle<> waiter) const {
        // The handle is shared by both callbacks and emptied by the first, since resuming a
        // coroutine twice is undefined. With a bound of 5 s and a task ending after 2 s, the
        // task's callback takes the handle and resumes; the timer at 5 s finds it null and does
        // nothing.
        auto pending = std::make_shared<std::coroutine_handle<>>(waiter);
        const auto resume = [pending] {
            if (const auto handle = std::exchange(*pending, {}))
                handle.resume();
        };
        task.then(resume);
        tasks::Clock::shared().schedule(bound, resume);
    }
    void await_resume() const {
        // When the bound came first there is no result to fetch. The waiter then continues
        // normally and can't tell from this await whether the pass has ended.
        if (task.isDone())
            task.result();
    }
};

} // namespace

tasks::Task<> PhysicalDevices::firstPass(tasks::Duration bound) {
    // Guarded: a waiter that the bound wakes after the model has gone must not go on to read it.
    if (firstPass_)
        co_await owner_.guard(JoinedWithin{*firstPass_, bound});
}

tasks::Task<> PhysicalDevices::poll() {
    // This loop is the task's one direct awaiter, which is why firstPass() has to join through
    // then().
    co_await *firstPass_;
    for (;;) {
        // The eight seconds count from the end of a pass, so passes of this loop don't overlap:
        // one that takes 3 s is followed by the next 11 s after it began.
        co_await owner_.sleep(tasks::Clock::shared(), std::chrono::seconds(8));
        co_await pass();
    }
}

// Every await goes through the owner: once the model is gone, the pass ends where it waits.
tasks::Task<> PhysicalDevices::pass() {
    const auto output = co_await owner_.guard(tasks::background([] {
        return runProcess(commandtext::xcrun(), {"devicectl", "list", "devices", "--json-output", "-", "-q"});
    }));
    // A failed listing becomes an empty one. The cleanup below then empties both caches, and the
    // next successful pass fetches everything again.
    auto listed = output ? parseDevices(*output) : std::vector<PhysicalDevice>{};

    for (auto& device : listed) {
        const auto id = device.id;
        // Presence of the key decides, not its content: an empty set from a failed fetch also
        // counts as fetched, and the device isn't asked again until it has left the list and come
        // back.
        if (capabilities.get().count(id) == 0) {
            auto fetched = co_await owner_.guard(tasks::background([id] { return fetchCapabilities(id); }));
            // Read again after the await, since the value may have changed during the suspension.
            // The copy is altered and set as a whole because observers are told through set().
            auto stored = capabilities.get();
            stored[id] = std::move(fetched);
            capabilities.set(std::move(stored));
        }
        // at() finds the entry: it was there already or has just been stored above.
        device.capabilities = capabilities.get().at(id);
        if (apps.get().count(id) == 0) {
            auto fetched = co_await owner_.guard(
                tasks::background([id] { return PhysicalDeviceTools::apps(id, true); }));
            auto stored = apps.get();
            stored[id] = std::move(fetched);
            apps.set(std::move(stored));
        }
    }

    const auto isListed = [&listed](const std::string& id) {
        for (const auto& device : listed)
            if (device.id == id)
                return true;
        return false;
    };
    // The caches are trimmed against the new list, so a device that reconnects later is queried
    // afresh.
    auto keptApps = apps.get();
    std::erase_if(keptApps, [&](const auto& entry) { return !isListed(entry.first); });
    apps.set(std::move(keptApps));
    auto keptCapabilities = capabilities.get();
    std::erase_if(keptCapabilities, [&](const auto& entry) { return !isListed(entry.first); });
    capabilities.set(std::move(keptCapabilities));
    // Published last for two reasons. Observers of the list find the caches already matching it,
    // and isListed refers to `listed`: moving it away earlier would make every entry look
    // unlisted.
    devices.set(std::move(listed));
}

namespace {

const nlohmann::json& memberObject(const nlohmann::json& object, const char* key) {
    // Static because a reference to it is returned. A missing or wrongly typed member then reads
    // as an empty object, and callers can look further into it without a null check.
    static const nlohmann::json empty = nlohmann::json::object();
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : empty;
}

// The pointer leads into the JSON document and must not outlive it; callers copy the text.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool isString(const nlohmann::json& object, const char* key, const char* expected) {
    const auto* value = stringMember(object, key);
    return value != nullptr && *value == expected;
}

// The array at result.<key> when every element is an object; null otherwise.
const nlohmann::json* resultArray(const nlohmann::json& json, const char* key) {
    if (!json.is_object())
        return nullptr;
    const auto result = json.find("result");
    if (result == json.end() || !result->is_object())
        return nullptr;
    const auto array = result->find(key);
    if (array == result->end() || !array->is_array())
        return nullptr;
    // One element of another type rejects the whole array, so the callers' loops may treat all
    // elements as objects.
    for (const auto& element : *array)
        if (!element.is_object())
            return nullptr;
    return &*array;
}

} // namespace

std::vector<PhysicalDevice> PhysicalDevices::parseDevices(const std::string& output) {
    // Malformed text gives a discarded value rather than an exception, and resultArray() answers
    // null for it.
    const auto json = nlohmann::json::parse(output, nullptr, false);
    const auto* array = resultArray(json, "devices");
    if (array == nullptr)
        return {};
    std::vector<PhysicalDevice> devices;
    for (const auto& element : *array)
        if (auto device = parseDevice(element))
            devices.push_back(std::move(*device));
    return devices;
}

std::optional<PhysicalDevice> PhysicalDevices::parseDevice(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    const auto& hardware = memberObject(object, "hardwareProperties");
    const auto& connection = memberObject(object, "connectionProperties");
    const auto& properties = memberObject(object, "deviceProperties");
    // isString() is false for a missing member too, so a device that doesn't report its reality or
    // tunnel state is left out, just like a virtual or disconnected one.
    if (!isString(hardware, "reality", "physical") || !isString(connection, "tunnelState", "connected"))
        return std::nullopt;
    if (!isString(hardware, "platform", "iOS") && !isString(hardware, "platform", "iPadOS"))
        return std::nullopt;
    const auto* identifier = stringMember(object, "identifier");
    const auto* name = stringMember(properties, "name");
    // Identifier and name are required. The model and product type below are optional and stay
    // unset when missing; the capabilities are filled in later by pass().
    if (identifier == nullptr || name == nullptr)
        return std::nullopt;
    PhysicalDevice device{*identifier, *name, std::nullopt, std::nullopt, {}};
    if (const auto* model = stringMember(hardware, "marketingName"))
        device.model = *model;
    if (const auto* productType = stringMember(hardware, "productType"))
        device.productType = *productType;
    return device;
}

std::set<std::string> PhysicalDevices::fetchCapabilities(const std::string& deviceID) {
    const auto output = runProcess(commandtext::xcrun(), {"devicectl", "device", "info", "details",
                                                          "--device", deviceID, "--json-output", "-", "-q"});
    // A failed command and a device without capabilities give the same empty set.
    if (!output)
        return {};
    return parseCapabilities(*output);
}

std::set<std::string> PhysicalDevices::parseCapabilities(const std::string& output) {
    const auto json = nlohmann::json::parse(output, nullptr, false);
    const auto* array = resultArray(json, "capabilities");
    if (array == nullptr)
        return {};
    // A set merges repeated identifiers. Elements without a textual featureIdentifier are skipped,
    // and the rest still count.
    std::set<std::string> features;
    for (const auto& element : *array)
        if (const auto* feature = stringMember(element, "featureIdentifier"))
            features.insert(*feature);
    return features;
}
