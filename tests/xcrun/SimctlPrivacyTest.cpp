/*
 * Covers the permission stores of a simulator and the simctl calls that change or depend on them.
 * The commands run as separate processes, while the test finds the store files through DeviceSet
 * and reads them directly, so both sides must agree on one layout. The simulator is shut down,
 * booted and shut down again along the way, and most steps depend on the state the step before
 * left.
 */
#include <gtest/gtest.h>

#include "platform/system/PropertyList.h"
#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/state/SimulatorStores.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace si = testsupport::standin;

TEST(SimctlPrivacy, StoresAreMadeAtCreationAndPrivacyRefusesWhatTheRealToolCannotChange) {
    testsupport::TemporaryHome home;
    const auto udid = si::createSimulator("iPhone 16");
    const auto simulator = xcrun::DeviceSet().require(udid);
    for (const auto& store : {xcrun::privacyDatabase(simulator), xcrun::notificationSettings(simulator),
                              xcrun::locationClients(simulator), xcrun::keychainDatabase(simulator)})
        EXPECT_TRUE(fs::is_regular_file(store)) << store;

    // A shut-down simulator can't be changed.
    EXPECT_EQ(si::run({"simctl", "privacy", udid, "grant", "photos", "com.example.shop"}).exitStatus, 149);
    si::check({"simctl", "boot", udid});
    // Status 64 marks a call that is wrong in itself, unlike the 149 above for a simulator in the
    // wrong state. "Photos" differs from the accepted "photos" only by case.
    for (const std::string service : {"camera", "notifications", "Photos", "bogus"})
        EXPECT_EQ(si::run({"simctl", "privacy", udid, "grant", service, "com.example.shop"}).exitStatus, 64)
            << service;
    // Granting needs a bundle identifier, so leaving it out is a usage error as well.
    EXPECT_EQ(si::run({"simctl", "privacy", udid, "grant", "photos"}).exitStatus, 64);

    si::check({"simctl", "privacy", udid, "grant", "location-always", "com.example.shop"});
    auto clients = platform::readPlistFile(xcrun::locationClients(simulator));
    ASSERT_TRUE(clients && clients->dictionary() && clients->dictionary()->size() == 1);
    // Takes the only entry without naming its key, which is why the size was asserted to be 1. The
    // reference points into clients, which must stay alive and unchanged.
    const auto& client = clients->dictionary()->begin()->second;
    EXPECT_EQ(*client.find("BundleId"), platform::PlistValue("com.example.shop"));
    EXPECT_EQ(*client.find("Authorization"), platform::PlistValue(4));
    si::check({"simctl", "privacy", udid, "reset", "location-always", "com.example.shop"});
    // Reset removes the app's entry and does not store a "denied" value; the file stays a readable
    // property list.
    EXPECT_TRUE(platform::readPlistFile(xcrun::locationClients(simulator))->dictionary()->empty());

    // The launch services restart and the boot wait need a booted simulator.
    si::check({"simctl", "spawn", udid, "launchctl", "kickstart", "-k", "user/foreground/com.apple.tccd"});
    si::check({"simctl", "bootstatus", udid});
    EXPECT_NE(si::run({"simctl", "spawn", udid, "launchctl", "kickstart", "-k", "nonsense"}).exitStatus, 0);
    si::check({"simctl", "shutdown", udid});
    EXPECT_NE(si::run({"simctl", "bootstatus", udid}).exitStatus, 0);
    // With -b the same call that just failed boots the simulator first, as the next line confirms.
    si::check({"simctl", "bootstatus", udid, "-b"});
    EXPECT_TRUE(xcrun::DeviceSet().require(udid).isBooted());
    EXPECT_EQ(si::run({"simctl", "openurl", udid, "https://example.com"}).exitStatus, 0);
    // No app that could claim the "shop" scheme was installed, so opening the URL fails while a
    // web address works.
    EXPECT_NE(si::run({"simctl", "openurl", udid, "shop://item"}).exitStatus, 0);
}
