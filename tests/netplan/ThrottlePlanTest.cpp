/*
 * Checks the throttle plan from its JSON form to its use: encoding and decoding, refusal of values
 * that cannot be run, the summary texts, and the test for a plan that changes nothing. Decoding
 * judges only the shape and types of the text, while refusal() judges the ranges of the values in
 * a plan. A plan can thus decode well and still be refused, so the two sets of rows are kept
 * apart. The expected summaries and phases lean on the built-in profiles.
 */
#include "netplan/ThrottlePlan.h"

#include <cmath>

#include <gtest/gtest.h>

using netplan::LinkConditions;
using netplan::NetworkProfile;
using netplan::ThrottlePlan;

namespace {

// The rules differ in their optional members: set, absent, and a folder list that is present but
// empty. Comparing the plan after a round trip then shows that an empty list does not turn into an
// absent one.
ThrottlePlan samplePlan() {
    ThrottlePlan plan;
    plan.rules.push_back({"Shop.app", std::vector<std::string>{"F1", "F2"}, "train",
                          NetworkProfile::profile("train")->phases});
    plan.rules.push_back(
        {std::nullopt, std::nullopt, "very-slow", NetworkProfile::profile("very-slow")->phases});
    plan.rules.push_back({std::nullopt, std::vector<std::string>{}, "custom", {}});
    plan.blockedHosts = std::vector<std::string>{"shop.test", "2001:db8::1"};
    return plan;
}

// Both rates are left out here, which still decodes; a missing "stalled" does not.
const char* conditionsJSON = R"({"downDelayMs":1,"upDelayMs":2,"packetLoss":0,"stalled":false})";

// Everything around the conditions is readable, so a row that fails to decode fails because of the
// conditions passed in.
std::string planWithConditions(const std::string& conditions) {
    return R"({"rules":[{"profileID":"x","phases":[{"label":"A","seconds":0,"conditions":)" + conditions +
           "}]}]}";
}

} // namespace

TEST(ThrottlePlanTest, RoundTripsAndLeavesAbsentMembersOut) {
    auto plan = samplePlan();
    auto decoded = ThrottlePlan::decode(plan.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, plan);

    ThrottlePlan bare;
    bare.rules.push_back({std::nullopt, std::nullopt, "wifi", {{"Wi-Fi", 0, LinkConditions{}}}});
    // Compares the exact text, so the order of the keys counts as well. Absent members are left
    // out instead of written as null, and seconds and packet loss keep a decimal point (0.0) while
    // the delays are whole numbers.
    EXPECT_EQ(bare.encode(),
              R"({"rules":[{"profileID":"wifi","phases":[{"label":"Wi-Fi","seconds":0.0,)"
              R"("conditions":{"downDelayMs":0,"upDelayMs":0,"packetLoss":0.0,"stalled":false}}]}]})");
    EXPECT_EQ(ThrottlePlan::decode(R"({"rules":[]})"), ThrottlePlan{});
}

// One unreadable member makes the whole decode return no value; the rule that holds it is not just
// skipped. Null counts as absent for the optional members, such as a rate or the install folders,
// but a null delay fails. Types are not converted: "1" is no number, 0 is not false, and 1.5 is
// not cut to 1.
TEST(ThrottlePlanTest, DecodingIsAllOrNothing) {
    struct Row {
        const char* name;
        std::string text;
        bool readable;
    };
    const std::vector<Row> rows{
        {"not JSON", "{rules", false},
        {"not an object", "[]", false},
        {"rules missing", R"({"blockedHosts":[]})", false},
        {"empty rules", R"({"rules":[]})", true},
        {"unknown key ignored", R"({"rules":[],"extra":{"a":1}})", true},
        {"null blocked hosts", R"({"rules":[],"blockedHosts":null})", true},
        {"blocked host not a string", R"({"rules":[],"blockedHosts":[1]})", false},
        {"profileID missing", R"({"rules":[{"phases":[]}]})", false},
        {"phases missing", R"({"rules":[{"profileID":"x"}]})", false},
        {"null install folders", R"({"rules":[{"profileID":"x","phases":[],"installFolders":null}]})", true},
        {"bundle not a string", R"({"rules":[{"profileID":"x","phases":[],"appBundle":3}]})", false},
        {"plain conditions", planWithConditions(conditionsJSON), true},
        {"stalled missing", planWithConditions(R"({"downDelayMs":1,"upDelayMs":2,"packetLoss":0})"), false},
        {"stalled a number",
         planWithConditions(R"({"downDelayMs":1,"upDelayMs":2,"packetLoss":0,"stalled":0})"), false},
        {"delay a fraction",
         planWithConditions(R"({"downDelayMs":1.5,"upDelayMs":2,"packetLoss":0,"stalled":false})"), false},
        {"delay a string",
         planWithConditions(R"({"downDelayMs":"1","upDelayMs":2,"packetLoss":0,"stalled":false})"), false},
        {"delay null",
         planWithConditions(R"({"downDelayMs":null,"upDelayMs":2,"packetLoss":0,"stalled":false})"), false},
        {"null rate",
         planWithConditions(
             R"({"downKbps":null,"downDelayMs":1,"upDelayMs":2,"packetLoss":0,"stalled":false})"),
         true},
        {"rate a fraction",
         planWithConditions(R"({"upKbps":2.5,"downDelayMs":1,"upDelayMs":2,"packetLoss":0,"stalled":false})"),
         false},
        {"seconds a string",
         R"({"rules":[{"profileID":"x","phases":[{"label":"A","seconds":"1","conditions":)" +
             std::string(conditionsJSON) + "}]}]}",
         false},
        {"label missing",
         R"({"rules":[{"profileID":"x","phases":[{"seconds":1,"conditions":)" + std::string(conditionsJSON) +
             "}]}]}",
         false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ThrottlePlan::decode(row.text).has_value(), row.readable) << row.name;

    // Each member gets a different value, so two members swapped in decoding would show in the
    // comparison.
    auto plan = ThrottlePlan::decode(
        planWithConditions(R"({"downKbps":null,"upKbps":20,"downDelayMs":1,"upDelayMs":2,"packetLoss":0.5,)"
                           R"("stalled":true})"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->rules[0].phases[0].conditions, (LinkConditions{std::nullopt, 20, 1, 2, 0.5, true}));
}

// Each row builds a plan directly, without JSON, which also allows values such as NaN that JSON
// cannot hold.
TEST(ThrottlePlanTest, RefusesConditionsThatCannotBeRun) {
    struct Row {
        const char* name;
        std::vector<NetworkProfile::Phase> phases;
        bool refused;
    };
    // Seconds default to 0, which is accepted for a phase that stands alone.
    auto with = [](LinkConditions c, double seconds = 0) { return NetworkProfile::Phase{"P", seconds, c}; };
    // The rows sit close to the limits where they can. A delay of 60000 ms passes and 60001 is
    // refused. With several phases, 0.1 s each passes, but 0 s or a nanosecond is refused, since
    // phases that short would have to be switched without pause. The upper limit on seconds holds
    // for a single phase too, as the lone stall of 10^12 s shows. NaN needs its own row because
    // every ordering comparison with it is false, so a check of the form "less than the minimum"
    // would let it through.
    const std::vector<Row> rows{
        {"built-in train", NetworkProfile::profile("train")->phases, false},
        {"off", NetworkProfile::profile("off")->phases, false},
        {"zero rate", {with({0, 10, 0, 0, 0, false})}, true},
        {"negative rate", {with({10, -1, 0, 0, 0, false})}, true},
        {"negative delay", {with({std::nullopt, std::nullopt, 0, -5, 0, false})}, true},
        {"negative seconds", {with({}, -1)}, true},
        {"loss above one", {with({std::nullopt, std::nullopt, 0, 0, 1.5, false})}, true},
        {"negative loss", {with({std::nullopt, std::nullopt, 0, 0, -0.1, false})}, true},
        {"timed phase of 0 s", {with({}, 5), with({10, 10, 0, 0, 0, false}, 0)}, true},
        {"single phase of 0 s", {with({10, 10, 0, 0, 0, false}, 0)}, false},
        {"timed phase of a nanosecond", {with({}, 1e-9), with({10, 10, 0, 0, 0, false}, 1)}, true},
        {"timed phases at the shortest", {with({}, 0.1), with({10, 10, 0, 0, 0, false}, 0.1)}, false},
        {"delay of 10^15 ms", {with({std::nullopt, std::nullopt, 1'000'000'000'000'000, 0, 0, false})}, true},
        {"delay at the longest", {with({std::nullopt, std::nullopt, 60000, 60000, 0, false})}, false},
        {"delay past the longest", {with({std::nullopt, std::nullopt, 0, 60001, 0, false})}, true},
        {"phase of a week", {with({}, 7 * 24 * 3600), with({10, 10, 0, 0, 0, false}, 1)}, false},
        {"phase of 10^12 s", {with({}, 1e12), with({10, 10, 0, 0, 0, false}, 1)}, true},
        {"stall of 10^12 s alone", {with({std::nullopt, std::nullopt, 0, 0, 0, true}, 1e12)}, true},
        {"NaN seconds", {with({}, std::nan("")), with({}, 1)}, true},
    };
    for (const auto& row : rows) {
        ThrottlePlan plan;
        plan.rules.push_back({std::nullopt, std::nullopt, "x", row.phases});
        EXPECT_EQ(plan.refusal().has_value(), row.refused) << row.name;
    }
}

TEST(ThrottlePlanTest, DeeplyNestedTextIsRefusedWhileItIsRead) {
    // Deep enough to overflow the stack of any recursive walk over the value.
    const std::size_t depth = 100000;
    // The brackets balance, so this is well-formed JSON, and they sit under an unknown key that
    // would otherwise be ignored. Only the depth can make the decode fail.
    auto nested = std::string(R"({"rules":[{"profileID":"x","phases":[],"extra":)") +
                  std::string(depth, '[') + std::string(depth, ']') + "}]}";
    EXPECT_FALSE(ThrottlePlan::decode(nested));
    // Unknown keys of ordinary depth are still ignored.
    EXPECT_TRUE(ThrottlePlan::decode(R"({"rules":[{"profileID":"x","phases":[],"extra":[[[{"a":[1]}]]]}]})"));
}

TEST(ThrottlePlanTest, SummariesRateTextsAndPassThrough) {
    EXPECT_EQ(LinkConditions{}.summary(), "No throttling");
    // Full loss decides the text even when the link is also stalled.
    EXPECT_EQ((LinkConditions{std::nullopt, std::nullopt, 0, 0, 1, true}.summary()), "100% packet loss");
    EXPECT_EQ((LinkConditions{std::nullopt, std::nullopt, 0, 0, 0, true}.summary()), "No signal");
    // The round trip is the sum of both delays, here 1 + 1 = 2 ms.
    EXPECT_EQ((LinkConditions{40000, 33000, 1, 1, 0, false}.summary()), "↓ 40 Mbps  ↑ 33 Mbps · 2 ms RTT");
    EXPECT_EQ((LinkConditions{50, 20, 500, 500, 0.05, false}.summary()),
              "↓ 50 Kbps  ↑ 20 Kbps · 1000 ms RTT · 5% loss");
    // With only one of the two rates set, the summary shows no rate at all, just the delay of 30 +
    // 0 ms.
    EXPECT_EQ((LinkConditions{100, std::nullopt, 30, 0, 0, false}.summary()), "30 ms RTT");
    EXPECT_EQ(LinkConditions::rateText(999), "999 Kbps");
    EXPECT_EQ(LinkConditions::rateText(1000), "1 Mbps");
    // Whole division by 1000: 1999 gives 1, not 2.
    EXPECT_EQ(LinkConditions::rateText(1999), "1 Mbps");

    // No rules, a rule without phases, and the unlimited profile's phase all leave traffic as it
    // is.
    EXPECT_TRUE(ThrottlePlan::isPassThrough({}));
    EXPECT_TRUE(ThrottlePlan::isPassThrough({{std::nullopt, std::nullopt, "a", {}}}));
    EXPECT_TRUE(
        ThrottlePlan::isPassThrough({{std::nullopt, std::nullopt, "a", NetworkProfile::basic()[0].phases}}));
    // One rule with an effect is enough: the second rule's upload delay of 1 ms makes the plan
    // count as shaping, although the first rule does nothing.
    EXPECT_FALSE(ThrottlePlan::isPassThrough(
        {{std::nullopt, std::nullopt, "a", {}},
         {std::nullopt, std::nullopt, "b", {{"P", 0, {std::nullopt, std::nullopt, 0, 1, 0, false}}}}}));
}
