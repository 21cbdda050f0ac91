// The runtime images of the stand-in: `simctl runtime list -j` in the real tool's shape, deleting
// an image, and the device fields the storage cleaner reads from `simctl list devices -j`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/RuntimeImages.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace si = testsupport::standin;
using json = nlohmann::json;

// Follows one runtime image from listing to deletion, and a device made on it from available to
// unavailable.
TEST(SimctlRuntime, ListsImagesByUUIDAndDeletesThem) {
    testsupport::TemporaryHome home;
    const auto list = json::parse(si::check({"simctl", "runtime", "list", "-j"}));
    ASSERT_TRUE(list.is_object());
    // There is one image for each runtime of the catalogue, so adding a runtime there needs no
    // change here.
    ASSERT_EQ(list.size(), xcrun::runtimes().size());
    std::string iOS175;
    for (const auto& [uuid, image] : list.items()) {
        // Each image repeats its own key as its identifier, so an entry can be used apart from the
        // map.
        EXPECT_EQ(image["identifier"], uuid);
        for (const auto* key :
             {"build", "kind", "mountPath", "path", "platformIdentifier", "runtimeBundlePath",
              "runtimeIdentifier", "signatureState", "state", "version"})
            EXPECT_TRUE(image[key].is_string()) << key;
        EXPECT_TRUE(image["sizeBytes"].is_number_integer());
        EXPECT_TRUE(image["deletable"].is_boolean());
        // The UUID is picked out by runtime and not written into the test, since delete takes the
        // UUID.
        if (image["runtimeIdentifier"] == "com.apple.CoreSimulator.SimRuntime.iOS-17-5")
            iOS175 = uuid;
    }
    // The same UUIDs on every call of a fresh home.
    EXPECT_EQ(json::parse(si::check({"simctl", "runtime", "list", "-j"})), list);
    // An assertion and not an expectation, because the delete below would be given no image to
    // delete.
    ASSERT_FALSE(iOS175.empty());

    const auto phone = si::createSimulator("Phone", "iPhone 16", "iOS 17.5");
    // Sets a fixed day so the listing can be compared exactly: midnight UTC on that day prints as
    // the timestamp below.
    xcrun::DeviceSet().setLastUsed(phone, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1});
    auto devices = json::parse(si::check({"simctl", "list", "devices", "-j"}));
    // A copy, not a reference, because devices is assigned again after the deletion.
    auto device = devices["devices"]["com.apple.CoreSimulator.SimRuntime.iOS-17-5"][0];
    EXPECT_EQ(device["isAvailable"], true);
    EXPECT_EQ(device["lastUsedAt"], "2024-05-01T00:00:00Z");
    EXPECT_TRUE(device["dataPathSize"].is_number_integer());

    si::check({"simctl", "runtime", "delete", iOS175});
    EXPECT_FALSE(json::parse(si::check({"simctl", "runtime", "list", "-j"})).contains(iOS175));
    // Deleting an image does not delete the devices made on it: the device is still entry 0 of its
    // runtime, now unavailable and with a reason.
    devices = json::parse(si::check({"simctl", "list", "devices", "-j"}));
    device = devices["devices"]["com.apple.CoreSimulator.SimRuntime.iOS-17-5"][0];
    EXPECT_EQ(device["isAvailable"], false);
    EXPECT_EQ(device["availabilityError"], "runtime profile not found");
    EXPECT_TRUE(json::parse(si::check({"simctl", "list", "devices", "available",
                                       "-j"}))["devices"]["com.apple.CoreSimulator.SimRuntime.iOS-17-5"]
                    .empty());

    // Deleting twice is an error, and the message has to say which image was not found.
    const auto again = si::run({"simctl", "runtime", "delete", iOS175});
    EXPECT_NE(again.exitStatus, 0);
    EXPECT_NE(again.err.find(iOS175), std::string::npos);
}
