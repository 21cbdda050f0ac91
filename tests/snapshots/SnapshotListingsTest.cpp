// The snapshot listings the menus show: an ask is answered by a read that begins after it, also
// when an earlier read still runs.
#include <gtest/gtest.h>

#include "app/snapshots/DeviceSnapshotStore.h"
#include "app/snapshots/SnapshotListings.h"
#include "platform/tasks/MainThread.h"
#include "tests/support/TestSupport.h"

TEST(SnapshotListings, AnAskWhileAReadRunsGetsAReadThatBeginsAfterIt) {
    testsupport::ensureApplication();
    testsupport::TemporaryHome home;
    // A bundle identifier no other test asks for, so no read of it runs yet.
    const std::string bundleID = "com.example.listings.late";
    auto& listings = SnapshotListings::shared();
    EXPECT_EQ(listings.device(bundleID), std::nullopt);
    // That read has ended on the pool, while the main thread has not yet taken its answer: it
    // still runs as far as the listings know, and found nothing.
    ASSERT_TRUE(tasks::waitForBackgroundWork(60'000));

    DeviceSnapshot saved;
    saved.id = "22222222-2222-4222-8222-222222222222";
    saved.name = "After the read";
    saved.bundleID = bundleID;
    saved.deviceName = "Jo’s iPhone";
    saved.date = std::chrono::system_clock::time_point(std::chrono::seconds(1'772'000'000));
    saved.size = 1024;
    testsupport::writeText(DeviceSnapshotStore::folder(saved) / "info.json",
                           DeviceSnapshotStore::encode(saved));
    (void)listings.device(bundleID);

    EXPECT_TRUE(testsupport::spinUntil([&] {
        return listings.lastDeviceListing(bundleID) == std::vector<DeviceSnapshot>{saved};
    })) << "the snapshot saved after the first read began is listed";
}
