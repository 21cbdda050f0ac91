/*
 * Pins the built-in profiles: their order, ids, summary texts and phase lengths, then the lookup
 * by id. Eight steady profiles come first, each with one untimed phase, and four scenarios made of
 * timed phases follow. Changing a profile in the table therefore means changing the expected rows
 * here too.
 */
#include "netplan/NetworkProfile.h"

#include <numeric>
#include <set>

#include <gtest/gtest.h>

using netplan::LinkConditions;
using netplan::NetworkProfile;

TEST(NetworkProfileTest, TableHoldsTwelveProfilesWithTheirSummaries) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"unlimited", "No throttling"},
        {"wifi", "↓ 40 Mbps  ↑ 33 Mbps · 2 ms RTT"},
        {"5g", "↓ 200 Mbps  ↑ 50 Mbps · 20 ms RTT"},
        {"lte", "↓ 50 Mbps  ↑ 10 Mbps · 115 ms RTT"},
        {"3g", "↓ 780 Kbps  ↑ 330 Kbps · 200 ms RTT"},
        {"edge", "↓ 240 Kbps  ↑ 200 Kbps · 840 ms RTT"},
        {"very-slow", "↓ 50 Kbps  ↑ 20 Kbps · 1000 ms RTT · 5% loss"},
        {"off", "100% packet loss"},
        {"elevator", "LTE 10 s → No signal 6 s"},
        {"train", "LTE 12 s → Edge 6 s → Tunnel 5 s → 3G 8 s"},
        {"spotty-wifi", "Wi-Fi 7 s → Stall 2 s → Congested 4 s"},
        {"dropping", "Wi-Fi 15 s → Offline 3 s"},
    };
    const auto& all = NetworkProfile::all();
    // Stops the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(all.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, expected[i].first);
        EXPECT_EQ(all[i].summary(), expected[i].second) << all[i].id;
        ids.insert(all[i].id);
        // Indexes 0 to 7 are the steady profiles; "elevator" at 8 is the first scenario.
        if (i < 8) {
            ASSERT_EQ(all[i].phases.size(), 1u);
            EXPECT_EQ(all[i].phases[0].label, all[i].name);
            EXPECT_EQ(all[i].phases[0].seconds, 0);
        }
    }
    // The set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(NetworkProfile::basic().size(), 8u);
    EXPECT_EQ(NetworkProfile::scenarios().size(), 4u);

    // Adds up one pass through a scenario's phases; train is 12 + 6 + 5 + 8 = 31 seconds.
    auto cycle = [](const char* id) {
        auto phases = NetworkProfile::profile(id)->phases;
        return std::accumulate(phases.begin(), phases.end(), 0.0,
                               [](double sum, const auto& phase) { return sum + phase.seconds; });
    };
    EXPECT_EQ(cycle("train"), 31);
    EXPECT_EQ(cycle("elevator"), 16);
    EXPECT_EQ(cycle("spotty-wifi"), 13);
    EXPECT_EQ(cycle("dropping"), 18);

    // Scenario phases copy the steady rows exactly.
    auto train = NetworkProfile::profile("train")->phases;
    EXPECT_EQ(train[1].conditions, NetworkProfile::profile("edge")->phases[0].conditions);
    // A tunnel stalls the link without losing packets, while the offline phase below loses all of
    // them without a stall.
    EXPECT_EQ(train[2].conditions, (LinkConditions{std::nullopt, std::nullopt, 0, 0, 0, true}));
    EXPECT_EQ(NetworkProfile::profile("dropping")->phases[1].conditions,
              (LinkConditions{std::nullopt, std::nullopt, 0, 0, 1.0, false}));
}

TEST(NetworkProfileTest, LooksUpByExactId) {
    EXPECT_EQ(NetworkProfile::profile("edge")->name, "Edge");
    EXPECT_FALSE(NetworkProfile::profile("Edge"));
    EXPECT_FALSE(NetworkProfile::profile(""));
    EXPECT_FALSE(NetworkProfile::profile("slow"));
    // Seconds are cut to whole numbers, not rounded, so 2.9 shows as 2.
    NetworkProfile custom{"c", "C", "x", {{"A", 2.9, {}}, {"B", 1, {}}}};
    EXPECT_EQ(custom.summary(), "A 2 s → B 1 s");
    EXPECT_EQ(NetworkProfile{}.summary(), "");
}
