/*
 * Checks that the total of cleaned bytes stops at the 64-bit maximum: from 1000 below it, adding
 * 1500 would overflow by 500.
 */
#include <limits>

#include <gtest/gtest.h>

#include "app/cleaner/SpaceSaved.h"
#include "app/commands/SystemHelpers.h"
#include "tests/support/TestSupport.h"

TEST(SpaceSaved, TheTotalStopsAtTheLargestCountInsteadOfTurningNegative) {
    testsupport::TemporaryHome home;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(defaults().set("storage.totalCleanedBytes", largest - 1000));
    SpaceSaved saved;
    saved.record(1500);
    EXPECT_EQ(saved.total.get(), largest);
    EXPECT_EQ(defaults().integerValue("storage.totalCleanedBytes"), largest);
    saved.record(largest);
    EXPECT_EQ(saved.total.get(), largest);
    // A new object reads the stored total back.
    EXPECT_EQ(SpaceSaved().total.get(), largest);
}
