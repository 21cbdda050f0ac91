// The connected-device list: its parsers, and the poll against the stand-in on a manual clock.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/commands/PhysicalDevices.h"
#include "platform/system/Environment.h"
#include "platform/tasks/Clock.h"
#include "tests/support/ManualClock.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace standin = testsupport::standin;
using namespace std::chrono_literals;

namespace {

// Builds a listing entry that passes every filter by default, so a test that changes one argument
// or field has a single reason for the entry to be dropped. The name follows from the id: "A"
// gives "Phone A".
nlohmann::json deviceObject(const std::string& id, const std::string& platform = "iOS",
                            const std::string& tunnel = "connected",
                            const std::string& reality = "physical") {
    return {{"identifier", id},
            {"deviceProperties", {{"name", "Phone " + id}}},
            {"hardwareProperties",
             {{"reality", reality},
              {"platform", platform},
              {"marketingName", "iPhone 16"},
              {"productType", "iPhone17,3"}}},
            {"connectionProperties", {{"tunnelState", tunnel}}}};
}

// Wraps the entries in `result.devices`, the path under which parseDevices looks for them.
std::string listing(const nlohmann::json& devices) {
    return nlohmann::json{{"result", {{"devices", devices}}}}.dump();
}

} // namespace

TEST(PhysicalDevices, ParseDevicesKeepsConnectedPhysicalPhonesAndPads) {
    auto noName = deviceObject("E");
    noName["deviceProperties"].erase("name");
    auto noProperties = deviceObject("F");
    noProperties.erase("deviceProperties");
    // The marketing name and product type are optional: G stays in the list, with nullopt for
    // both.
    auto bare = deviceObject("G");
    bare["hardwareProperties"].erase("marketingName");
    bare["hardwareProperties"].erase("productType");
    auto noPlatform = deviceObject("H");
    noPlatform["hardwareProperties"].erase("platform");
    // An identifier of the wrong type drops that entry alone; the number is not turned into text
    // and nothing is thrown.
    auto numericID = deviceObject("I");
    numericID["identifier"] = 7;

    // Eleven entries go in and three come out, in input order: A, B and G. C is dropped because
    // the platform is compared with its case, so "ios" does not match "iOS".
    const auto devices = PhysicalDevices::parseDevices(
        listing({deviceObject("A"), deviceObject("W", "watchOS"), deviceObject("P", "iOS", "disconnected"),
                 deviceObject("V", "iOS", "connected", "virtual"), deviceObject("B", "iPadOS"), noName,
                 noProperties, bare, noPlatform, numericID, deviceObject("C", "ios")}));

    ASSERT_EQ(devices.size(), 3u);
    // The capabilities are still empty here, since the listing does not carry them; the poll fills
    // them from the details command.
    EXPECT_EQ(devices[0], (PhysicalDevice{"A", "Phone A", "iPhone 16", "iPhone17,3", {}}));
    EXPECT_EQ(devices[1].id, "B");
    EXPECT_EQ(devices[2], (PhysicalDevice{"G", "Phone G", std::nullopt, std::nullopt, {}}));
}

TEST(PhysicalDevices, UnexpectedListingsGiveNoDevices) {
    // The entry `listing({deviceObject("A"), 3})` shows the difference from a device with a
    // missing field: one element that is not an object discards the whole list, the valid A
    // included.
    for (const std::string& output :
         std::vector<std::string>{"", "not json", "[]", R"({"result": []})", R"({"result": {"devices": {}}})",
                                  listing({deviceObject("A"), 3}), R"({"devices": [])"})
        EXPECT_TRUE(PhysicalDevices::parseDevices(output).empty()) << output;
}

TEST(PhysicalDevices, ParseCapabilities) {
    // Entries without a textual `featureIdentifier` are skipped one by one, so these four entries
    // give two capabilities.
    const auto output =
        nlohmann::json{
            {"result",
             {{"capabilities",
               {{{"featureIdentifier", "com.apple.coredevice.feature.simulateStatusBar"}, {"name", "x"}},
                {{"name", "no identifier"}},
                {{"featureIdentifier", 5}},
                {{"featureIdentifier", "com.apple.coredevice.feature.screenrecording"}}}}}}}
            .dump();
    EXPECT_EQ(PhysicalDevices::parseCapabilities(output),
              (std::set<std::string>{"com.apple.coredevice.feature.simulateStatusBar",
                                     "com.apple.coredevice.feature.screenrecording"}));
    // A wrongly typed element and cut-off JSON both end in an empty set, not in an exception that
    // would reach the poll.
    EXPECT_TRUE(PhysicalDevices::parseCapabilities(R"({"result": {"capabilities": [1]}})").empty());
    EXPECT_TRUE(PhysicalDevices::parseCapabilities("{").empty());
}

namespace {

using Argv = std::vector<std::string>;

const std::set<std::string> allFeatures = {
    "com.apple.coredevice.feature.listapps",          "com.apple.coredevice.feature.installapp",
    "com.apple.coredevice.feature.launchapplication", "com.apple.coredevice.feature.openurl",
    "com.apple.coredevice.feature.screenshot",        "com.apple.coredevice.feature.screenrecording",
    "com.apple.coredevice.feature.simulateStatusBar", "com.apple.coredevice.feature.installprofile"};

// Counts the calls of the call log that begin with `words`.
std::size_t callsBeginning(const Argv& words) {
    std::size_t count = 0;
    for (const auto& call : standin::calls()) {
        const auto argv = call.at("argv").get<Argv>();
        // The size test comes first because std::equal would otherwise read past the end of a
        // shorter call. A prefix of {"devicectl", "device"} counts both the details and the apps
        // command, but not "devicectl list devices".
        if (argv.size() >= words.size() && std::equal(words.begin(), words.end(), argv.begin()))
            ++count;
    }
    return count;
}

// Keeps the order of the list, so a comparison with the result checks the order of the devices as
// well.
std::vector<std::string> ids(const std::vector<PhysicalDevice>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices)
        result.push_back(device.id);
    return result;
}

// Takes either map of the model. The keys are sorted so that the comparison does not depend on the
// map's own iteration order.
template <typename Map> std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> result;
    for (const auto& entry : map)
        result.push_back(entry.first);
    std::sort(result.begin(), result.end());
    return result;
}

class PhysicalDevicesPoll : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureApplication();
        // The check sits inside the notification because assertions made after a pass would find
        // all three lists filled, whatever the order they were stored in.
        subscriptions.push_back(model.devices.subscribe([this] {
            ++deviceChanges;
            // A device is published only once its capabilities and apps are stored.
            for (const auto& device : model.devices.get()) {
                EXPECT_EQ(model.capabilities.get().count(device.id), 1u) << device.id;
                EXPECT_EQ(model.apps.get().count(device.id), 1u) << device.id;
            }
        }));
        subscriptions.push_back(model.apps.subscribe([this] { ++appChanges; }));
        subscriptions.push_back(model.capabilities.subscribe([this] { ++capabilityChanges; }));
    }

    // Lets the running pass finish: it ends by sleeping on the clock.
    void finishPass() {
        // Exactly one sleeper is expected: a second loop would leave two pending and the wait
        // would time out. A failed ASSERT here returns from this helper only, not from the test
        // that called it.
        ASSERT_TRUE(testsupport::spinUntil([this] { return clock.pending() == 1; }, 60s));
    }
    // Runs the next pass, due 8 s after the previous one ended.
    void nextPass() {
        // The due time is counted from the clock's current time, so it is 8 s again after each
        // advance. Checking it first proves that the interval has not changed before the clock is
        // moved by the same amount.
        ASSERT_EQ(clock.nextDue(), std::optional<tasks::Duration>(8s));
        clock.advance(8s);
        finishPass();
    }
    // One total for all three lists, so that comparing it before and after a pass shows whether
    // any subscriber was woken.
    int changes() const { return deviceChanges + appChanges + capabilityChanges; }

    // The order of these members matters, since they are destroyed in reverse: the subscriptions
    // end before the model they watch, the model goes before the scoped clock, and the manual
    // clock outlives both.
    testsupport::TemporaryHome home;
    tasks::ManualClock clock;
    tasks::ScopedClock scopedClock{clock};
    PhysicalDevices model;
    std::vector<tasks::Subject::Subscription> subscriptions;
    int deviceChanges = 0, appChanges = 0, capabilityChanges = 0;
};

} // namespace

TEST_F(PhysicalDevicesPoll, DevicesComeWithCapabilitiesAndAppsAndGo) {
    // The apps are given as Beta, then Alpha, so finding Alpha at index 0 below shows that the
    // model sorts them by name.
    const auto phone =
        standin::attachDevice("Phone", {"--product-type", "iPhone17,3", "--app", "com.example.b,Beta,2.0,3",
                                        "--app", "com.example.a,Alpha,1.0,1"});
    standin::attachDevice("Watch", {"--platform", "watchOS"});
    // Starts the call log afresh, so that the exact comparison with `firstPass` covers the poll
    // alone.
    standin::clearCalls();
    model.startPolling();
    model.startPolling(); // one loop only
    finishPass();

    EXPECT_EQ(model.devices.get(),
              (std::vector<PhysicalDevice>{{phone, "Phone", "iPhone 16", "iPhone17,3", allFeatures}}));
    EXPECT_EQ(model.capabilities.get().at(phone), allFeatures);
    ASSERT_EQ(model.apps.get().at(phone).size(), 2u);
    EXPECT_EQ(model.apps.get().at(phone)[0].name, "Alpha");
    // The order is part of the expectation: list, then details, then apps. The watch is filtered
    // out before any command is spent on it, and a second loop would show up as a second list
    // call.
    const std::vector<Argv> firstPass = {
        {"devicectl", "list", "devices", "--json-output", "-", "-q"},
        {"devicectl", "device", "info", "details", "--device", phone, "--json-output", "-", "-q"},
        {"devicectl", "device", "info", "apps", "--device", phone, "--require-container-access",
         "--json-output", "-", "-q"}};
    EXPECT_EQ(standin::callArguments(), firstPass);
    EXPECT_EQ(deviceChanges, 1);

    // Nothing new: nothing fetched again, nobody woken, and apps installed meanwhile stay unseen.
    standin::attachDevice("Phone", {"--identifier", phone, "--app", "com.example.c,Gamma,1,1"});
    const int before = changes();
    nextPass();
    EXPECT_EQ(changes(), before);
    // These two are still the details and apps calls of the first pass; the second pass only
    // listed the devices.
    EXPECT_EQ(callsBeginning({"devicectl", "device"}), 2u);
    EXPECT_EQ(model.apps.get().at(phone).size(), 2u);

    // A locked device is listed with its capabilities but no apps, and is not asked again once
    // unlocked while it stays listed.
    const auto pad = standin::attachDevice("Pad", {"--product-type", "iPad16,3", "--locked"});
    nextPass();
    EXPECT_EQ(ids(model.devices.get()), (std::vector<std::string>{phone, pad}));
    EXPECT_EQ(model.capabilities.get().at(pad), allFeatures);
    EXPECT_TRUE(model.apps.get().at(pad).empty());
    standin::check({"devicectl", "standin", "unlock", "--device", pad});
    // Taken after the pad has been published, so the next comparison covers only the pass that
    // follows the unlock.
    const int unlocked = changes();
    nextPass();
    EXPECT_TRUE(model.apps.get().at(pad).empty());
    EXPECT_EQ(changes(), unlocked);

    // A detached device goes with its entries in one pass; when it comes back it is fetched anew.
    standin::check({"devicectl", "standin", "detach", "--device", phone});
    nextPass();
    EXPECT_EQ(ids(model.devices.get()), std::vector<std::string>{pad});
    EXPECT_EQ(keys(model.apps.get()), std::vector<std::string>{pad});
    EXPECT_EQ(keys(model.capabilities.get()), std::vector<std::string>{pad});
    standin::attachDevice("Phone", {"--identifier", phone});
    const auto detailsBefore = callsBeginning({"devicectl", "device", "info", "details"});
    nextPass();
    EXPECT_EQ(ids(model.devices.get()), (std::vector<std::string>{phone, pad})); // the tool's order
    // Only the returning phone is asked for its details; the pad stayed listed and keeps what was
    // stored for it.
    EXPECT_EQ(callsBeginning({"devicectl", "device", "info", "details"}), detailsBefore + 1);
    // Alpha and Beta, plus the Gamma that was installed while the phone was listed and is seen
    // only now that the phone is fetched anew.
    EXPECT_EQ(model.apps.get().at(phone).size(), 3u);
    // One listing for each pass since the log was cleared: the first pass and five calls of
    // nextPass().
    EXPECT_EQ(callsBeginning({"devicectl", "list", "devices"}), 6u);
}

TEST_F(PhysicalDevicesPoll, FailedCommandsEmptyTheListsUntilTheNextGoodPass) {
    const auto phone = standin::attachDevice("Phone");
    const auto pad = standin::attachDevice("Pad", {"--product-type", "iPad16,3"});
    standin::setFault("devicectl device info details", "fail");
    model.startPolling();
    finishPass();
    // A failed details command leaves an empty set, kept while the device stays listed.
    ASSERT_EQ(ids(model.devices.get()), (std::vector<std::string>{phone, pad}));
    EXPECT_TRUE(model.devices.get()[0].capabilities.empty());
    standin::setFault("devicectl device info details", "");
    // The details command works again in this pass, yet the set stays empty, because a device that
    // is already known is not fetched a second time.
    nextPass();
    EXPECT_TRUE(model.capabilities.get().at(phone).empty());

    // A failed listing counts as a listing without devices, so the devices go together with their
    // stored capabilities and apps.
    standin::setFault("devicectl list", "fail");
    nextPass();
    EXPECT_TRUE(model.devices.get().empty());
    EXPECT_TRUE(model.apps.get().empty());
    EXPECT_TRUE(model.capabilities.get().empty());

    standin::setFault("devicectl list", "");
    standin::clearCalls();
    nextPass();
    // The failed listing made both devices unknown again. This pass therefore fetches details and
    // apps for each of them, two calls of each kind, and the capabilities missed at the start are
    // now filled in.
    ASSERT_EQ(model.devices.get().size(), 2u);
    EXPECT_EQ(model.devices.get()[0].capabilities, allFeatures);
    EXPECT_EQ(callsBeginning({"devicectl", "device", "info", "details"}), 2u);
    EXPECT_EQ(callsBeginning({"devicectl", "device", "info", "apps"}), 2u);
}

TEST(PhysicalDevices, StartDoesNothingInATestHost) {
    testsupport::TemporaryHome home;
    // The variable is set only around start(), the call that heeds it, and removed before the
    // expectations so that later tests in this process do not run with it. The fixture above calls
    // startPolling() directly.
    platform::setEnvironmentValue("XCTestConfigurationFilePath", "");
    PhysicalDevices model;
    model.start();
    platform::setEnvironmentValue("XCTestConfigurationFilePath", std::nullopt);
    EXPECT_FALSE(model.task().has_value());
    EXPECT_TRUE(standin::calls().empty());
}
