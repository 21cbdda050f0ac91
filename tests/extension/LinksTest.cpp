/*
 * Drives the link layer on a hand-moved clock, so exact instants can be checked without real
 * waiting. Plans go into a RelayState, which files links under text keys; a test then fetches a
 * link by key or source path and reads its conditions or sends through its shapers. A send only
 * queues: its callbacks run while the clock is advanced, so the clock must move before the check.
 * Relays registered in the same state show which links a new plan retires. The host matching and
 * process cache tests need neither clock nor state.
 */
#include "extension/Links.h"

#include <gtest/gtest.h>

#include "extension/Admission.h"

using namespace netext;
using netplan::LinkConditions;
using netplan::NetworkProfile;
using netplan::ThrottlePlan;

namespace {

// A relay stand-in that records being closed.
class FakeRelay final : public Closable {
public:
    FakeRelay(RelayState& state, std::shared_ptr<Link> link)
        : state_(state)
        , link_(std::move(link)) {}
    std::shared_ptr<Link> link() const override { return link_; }
    void close() override {
        closed = true;
        // Takes itself out of the map during the call, so code that walks liveRelays to close
        // relays can't keep an iterator to this entry across close(). The flag is set first, which
        // leaves the erase as the last use of the object.
        state_.liveRelays.erase(this);
    }
    bool closed = false;

private:
    RelayState& state_;
    std::shared_ptr<Link> link_;
};

struct LinksTest : testing::Test {
    ManualRelayClock clock;
    RelayState state{clock};

    std::shared_ptr<FakeRelay> relayOn(const std::shared_ptr<Link>& link) {
        auto relay = std::make_shared<FakeRelay>(state, link);
        state.liveRelays[relay.get()] = relay;
        return relay;
    }
    // A rule that selects by install folder: the first field, the bundle name, stays unset. The
    // profile is dereferenced unchecked, so the name has to be one that NetworkProfile knows.
    static ThrottlePlan::Rule rule(std::vector<std::string> folders, const std::string& profile) {
        return {std::nullopt, std::move(folders), profile, NetworkProfile::profile(profile)->phases};
    }
};

NetworkProfile::Phase phase(const char* label, double seconds, LinkConditions conditions) {
    return {label, seconds, conditions};
}

} // namespace

TEST_F(LinksTest, PhasesSetRatesDelaysAndChunkSizes) {
    struct Row {
        const char* profile;
        std::optional<double> downRate;
        double upDelay;
        std::size_t downChunk;
        std::size_t upChunk;
    };
    // Chunks follow from the rate: a twentieth of a second's bytes, kept between 512 and 65536. So
    // edge gives 30000 / 20 = 1500, very-slow would give 312 and is raised to 512, and lte's
    // 312500 is cut to 65536. With no rate the largest chunk applies.
    const std::vector<Row> rows{
        {"edge", 30000, 0.44, 1500, 1250},
        {"3g", 97500, 0.1, 4875, 2062},
        {"very-slow", 6250, 0.5, 512, 512},
        {"lte", 6250000, 0.065, 65536, 62500},
        {"5g", 25000000, 0.01, 65536, 65536},
        {"wifi", 5000000, 0.001, 65536, 65536},
        {"unlimited", std::nullopt, 0, 65536, 65536},
    };
    for (const auto& row : rows) {
        state.applyPlan({rule({"F"}, row.profile)}, std::nullopt);
        auto link = state.link("/x/Containers/Bundle/Application/F/A.app/A");
        ASSERT_TRUE(link) << row.profile;
        EXPECT_EQ(link->downlink.bytesPerSecond, row.downRate) << row.profile;
        EXPECT_DOUBLE_EQ(link->uplink.delay, row.upDelay) << row.profile;
        EXPECT_EQ(link->downlink.chunkSize(), row.downChunk) << row.profile;
        EXPECT_EQ(link->uplink.chunkSize(), row.upChunk) << row.profile;
        EXPECT_EQ(link->passesThrough(), std::string(row.profile) == "unlimited");
    }
}

TEST_F(LinksTest, ShaperSerialisesSendsAndHonoursStalls) {
    LinkShaper shaper(clock);
    shaper.bytesPerSecond = 8000;
    shaper.delay = 0.1;
    double t = clock.now();
    std::vector<std::pair<std::string, double>> events;
    // The inner lambda copies `what`, since that parameter is gone by the time the clock runs the
    // callback.
    auto note = [&](std::string what) { return [&, what] { events.emplace_back(what, clock.now() - t); }; };
    shaper.send(1000, note("sent1"), note("delivered1"));
    shaper.send(1000, note("sent2"), note("delivered2"));
    EXPECT_TRUE(events.empty()); // never inside the call
    clock.advance(1);
    // 1000 bytes at 8000 bytes/s hold the line for 0.125 s. The second piece starts when the first
    // has left, so it leaves at 0.25, while each delivery comes 0.1 s after its own send; delivery
    // 1 therefore falls before send 2.
    std::vector<std::pair<std::string, double>> expected{
        {"sent1", 0.125}, {"delivered1", 0.225}, {"sent2", 0.25}, {"delivered2", 0.35}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i].first);
        EXPECT_NEAR(events[i].second, expected[i].second, 1e-9);
    }

    // A stalled phase of 6 s begun at t: a send at t + 1 leaves at t + 6.
    auto link = std::make_shared<Link>(state);
    link->phases = {phase("No signal", 6, {std::nullopt, std::nullopt, 0, 0, 0, true}), phase("LTE", 10, {})};
    link->generation = 1;
    t = clock.now();
    link->apply(0, 1);
    clock.advance(1);
    double sentAt = 0;
    // Zero bytes take no time on the line, so what is measured is the stall alone.
    link->uplink.send(
        0, [&] { sentAt = clock.now() - t; }, [] {});
    clock.advance(10);
    EXPECT_NEAR(sentAt, 6, 1e-9);
}

TEST_F(LinksTest, SendsJustAfterTheLineFallsIdleKeepItsPace) {
    LinkShaper shaper(clock);
    shaper.bytesPerSecond = 1000;
    double t = clock.now();
    double secondSent = 0;
    shaper.send(
        100, [] {}, [] {});      // leaves at t + 0.1
    clock.advanceTo(t + 0.1005); // the next piece comes half a millisecond late
    // Counted from now, this piece would leave at 0.2005; the shaper counts from the moment the
    // line fell idle, 0.1, which gives 0.2. Without that, small delays in the loop would add up
    // and the rate would fall below the one set.
    shaper.send(
        100, [&] { secondSent = clock.now() - t; }, [] {});
    clock.advance(1);
    EXPECT_NEAR(secondSent, 0.2, 1e-9);
    // A loaded loop hands the next piece over 15 ms late: still no sending time is lost, but
    // the piece still takes the whole delay to arrive.
    shaper.delay = 0.05;
    t = clock.now();
    double secondDelivered = 0;
    shaper.send(
        100, [] {}, [] {});
    clock.advanceTo(t + 0.115);
    shaper.send(
        100, [&] { secondSent = clock.now() - t; }, [&] { secondDelivered = clock.now() - t; });
    clock.advance(1);
    EXPECT_NEAR(secondSent, 0.2, 1e-9);
    EXPECT_NEAR(secondDelivered, 0.25, 1e-9);
    shaper.delay = 0;
    clock.advanceTo(t + 5); // long idle: no credit
    t = clock.now();
    shaper.send(
        100, [&] { secondSent = clock.now() - t; }, [] {});
    clock.advance(1);
    EXPECT_NEAR(secondSent, 0.1, 1e-9);
}

TEST_F(LinksTest, BytesReadLateCountTheirDelayFromWhenTheyCame) {
    LinkShaper shaper(clock);
    shaper.bytesPerSecond = 1000;
    shaper.delay = 0.5;
    double t = clock.now();
    double sent = 0, delivered = 0;
    // On an idle line, bytes that came 30 ms before the relay read them leave and arrive 30 ms
    // sooner than bytes that came now.
    shaper.send(
        100, [&] { sent = clock.now() - t; }, [&] { delivered = clock.now() - t; }, t - 0.03);
    clock.advance(1);
    EXPECT_NEAR(sent, 0.07, 1e-9);
    EXPECT_NEAR(delivered, 0.57, 1e-9);
    // Behind queued traffic they wait for the line as before, and a time still to come counts as
    // now.
    t = clock.now();
    // Taken at its word, t + 5 would keep the line busy past the 2 s advanced below; counted as
    // now, this piece leaves at t + 0.1 and the next one at 0.2, its early arrival gaining
    // nothing.
    shaper.send(
        100, [] {}, [] {}, t + 5);
    shaper.send(
        100, [&] { sent = clock.now() - t; }, [&] { delivered = clock.now() - t; }, t - 0.03);
    clock.advance(2);
    EXPECT_NEAR(sent, 0.2, 1e-9);
    EXPECT_NEAR(delivered, 0.7, 1e-9);
}

TEST_F(LinksTest, DeliveriesKeepTheirOrderWhenTheDelayDrops) {
    LinkShaper shaper(clock);
    shaper.bytesPerSecond = 1000;
    shaper.delay = 0.5;
    std::vector<int> order;
    shaper.send(
        100, [] {}, [&] { order.push_back(1); }); // sent at 0.1, due at 0.6
    clock.advance(0.05);
    shaper.delay = 0; // a phase with no delay begins while piece 1 is in flight
    // By its own times alone piece 2 would arrive at 0.2, ahead of piece 1 at 0.6, and the
    // stream's bytes would change places. The shaper has to hold it back until piece 1 is
    // delivered.
    shaper.send(
        100, [] {}, [&] { order.push_back(2); }); // sent at 0.2
    clock.advance(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(LinksTest, ALinkNeverRunsAheadOfItsCurrentPlan) {
    // Phases handed to a link without the plan's checks: a delay of 10^15 ms, then a sane plan.
    auto link = std::make_shared<Link>(state);
    link->phases = {phase("Frozen", 0, {std::nullopt, std::nullopt, 1'000'000'000'000'000, 0, 0, false})};
    link->generation = 1;
    link->apply(0, 1);
    // This piece is due some 10^12 s ahead. Since deliveries keep their order, later data could be
    // held behind it, so a new plan has to let go of what the old one scheduled.
    link->downlink.send(
        10, [] {}, [] {});
    link->phases = {phase("Sane", 0, {8000, 8000, 100, 100, 0, false})};
    link->generation = 2;
    link->apply(0, 2);
    double t = clock.now();
    std::optional<double> deliveredAt;
    link->downlink.send(
        800, [] {}, [&] { deliveredAt = clock.now() - t; });
    clock.advance(5);
    ASSERT_TRUE(deliveredAt) << "the sane plan's data must arrive";
    EXPECT_NEAR(*deliveredAt, 0.1 + 800 / 1e6, 1e-9); // 100 ms delay, 8 Mbit/s

    // Timed phases of a nanosecond run at most ten a second instead of spinning the timer.
    auto spinning = std::make_shared<Link>(state);
    spinning->phases = {phase("A", 1e-9, {}), phase("B", 1e-9, {std::nullopt, std::nullopt, 1, 1, 0, false})};
    spinning->generation = 1;
    spinning->apply(0, 1);
    double start = clock.now();
    int steps = 0;
    // The bound of 1000 steps makes a spinning timer fail the check instead of hanging the test:
    // nanosecond phases would need about 10^9 steps to cover this second. At ten a second about 10
    // steps are expected, and 20 leaves room.
    while (clock.now() < start + 1 && steps < 1000 && clock.step())
        ++steps;
    EXPECT_LE(steps, 20) << "after " << clock.now() - start << " s";
}

TEST_F(LinksTest, TimedPhasesCycle) {
    LinkConditions a{1000, 1000, 0, 0, 0, false};
    LinkConditions b{std::nullopt, std::nullopt, 0, 0, 0, true};
    ThrottlePlan::Rule r{
        std::nullopt, std::vector<std::string>{"F"}, "x", {phase("A", 10, a), phase("B", 6, b)}};
    state.applyPlan({r}, std::nullopt);
    auto link = state.linksByKey.at("folder:F");
    double t = clock.now();
    // A cycle lasts 10 + 6 = 16 s, and the instant of a change already belongs to the next phase:
    // 10 gives b, 16 gives a again, and 26 is 10 s into the second round and gives b.
    for (auto [at, expected] : std::vector<std::pair<double, LinkConditions>>{
             {0, a}, {9.99, a}, {10, b}, {15.99, b}, {16, a}, {26, b}, {32, a}}) {
        clock.advanceTo(t + at);
        EXPECT_EQ(link->conditions, expected) << "at " << at;
    }
}

TEST_F(LinksTest, ReplacingThePlanKeepsRestartsAndRetiresLinks) {
    state.applyPlan({rule({"F1"}, "train"), rule({"F3"}, "lte")}, std::nullopt);
    auto train = state.linksByKey.at("folder:F1");
    auto lte = state.linksByKey.at("folder:F3");
    auto trainRelay = relayOn(train);
    auto lteRelay = relayOn(lte);
    double t = clock.now();
    clock.advanceTo(t + 13); // Edge phase
    EXPECT_EQ(train->conditions, NetworkProfile::profile("edge")->phases[0].conditions);

    // The same plan again changes nothing.
    state.applyPlan({rule({"F1"}, "train"), rule({"F3"}, "lte")}, std::nullopt);
    clock.advanceTo(t + 19); // Tunnel
    EXPECT_TRUE(train->conditions.stalled);
    EXPECT_EQ(state.linksByKey.at("folder:F1"), train);

    // Changed phases restart the link at its first phase; the old run's timer does nothing.
    state.applyPlan({rule({"F1"}, "elevator"), rule({"F3"}, "lte")}, std::nullopt);
    // The link object is kept although its phases changed, so relays that hold it follow the new
    // plan and stay open.
    EXPECT_EQ(state.linksByKey.at("folder:F1"), train);
    EXPECT_EQ(train->conditions, NetworkProfile::profile("lte")->phases[0].conditions);
    clock.advanceTo(t + 24); // the old run would have gone to 3G here; elevator is still in LTE
    EXPECT_EQ(train->conditions, NetworkProfile::profile("lte")->phases[0].conditions);
    clock.advanceTo(t + 29.5);
    EXPECT_TRUE(train->conditions.stalled);

    // The app moves from F3 to F4: a new link, and the link of F3 is retired with its relays.
    state.applyPlan({rule({"F1"}, "elevator"), rule({"F4"}, "lte")}, std::nullopt);
    EXPECT_NE(state.linksByKey.at("folder:F4"), lte);
    EXPECT_TRUE(lteRelay->closed);
    EXPECT_FALSE(trainRelay->closed);
    EXPECT_FALSE(state.linksByKey.count("folder:F3"));
}

TEST_F(LinksTest, LinkLeftUnderAnotherKeyKeepsRunning) {
    // An app on two simulators is uninstalled from one while its link is "Offline".
    state.applyPlan({rule({"F1", "F2"}, "dropping")}, std::nullopt);
    auto link = state.linksByKey.at("folder:F1");
    auto relay = relayOn(link);
    double t = clock.now();
    clock.advanceTo(t + 14);
    auto survivor = relayOn(link);
    EXPECT_FALSE(relay->closed);
    clock.advanceTo(t + 15.5); // Offline: loss 1 closes every relay of the link
    EXPECT_TRUE(relay->closed);
    EXPECT_TRUE(survivor->closed);
    EXPECT_TRUE(link->isDead());

    // F1 goes while the link is dead. F2 still refers to it, so the link and its running timer
    // have to stay: a link stopped here would never leave Offline.
    state.applyPlan({rule({"F2"}, "dropping")}, std::nullopt);
    EXPECT_EQ(state.linksByKey.at("folder:F2"), link);
    clock.advanceTo(t + 18.5);
    EXPECT_FALSE(link->isDead()) << "the link must come back from Offline";
    auto later = relayOn(link);
    state.applyPlan({rule({"F2"}, "dropping")}, std::nullopt);
    EXPECT_FALSE(later->closed);
}

TEST_F(LinksTest, FindsLinksBySourcePath) {
    ThrottlePlan::Rule byFolder{std::nullopt, std::vector<std::string>{"F1"}, "lte",
                                NetworkProfile::profile("lte")->phases};
    ThrottlePlan::Rule byBundle{"App.app", std::nullopt, "edge", NetworkProfile::profile("edge")->phases};
    // An empty list matches no folder at all, unlike an absent list, which sets no condition on
    // the folder.
    ThrottlePlan::Rule none{std::nullopt, std::vector<std::string>{}, "3g",
                            NetworkProfile::profile("3g")->phases};
    state.applyPlan({byFolder, byBundle, none}, std::nullopt);
    auto folder = state.linksByKey.at("folder:F1");
    auto bundle = state.linksByKey.at("name:App.app");
    EXPECT_EQ(state.linksByKey.size(), 2u); // an empty install-folder list registers no key
    const std::string base =
        "/h/Library/Developer/CoreSimulator/Devices/D/data/Containers/Bundle/Application/";
    // The path fits both rules, by folder F1 and by bundle name; the folder wins. In F9 only the
    // name can match.
    EXPECT_EQ(state.link(base + "F1/App.app/App"), folder);
    EXPECT_EQ(state.link(base + "F9/App.app/App"), bundle);
    EXPECT_EQ(state.link(base + "F9/Other.app/Other"), nullptr);
    EXPECT_EQ(state.link(base + "F1"), nullptr);
    EXPECT_EQ(state.link("/h/Library/Developer/CoreSimulator/Volumes/iOS/usr/libexec/tool"), nullptr);

    // With neither name nor folders the rule is filed under "*" and takes in even programs outside
    // the app containers.
    ThrottlePlan::Rule catchAll{std::nullopt, std::nullopt, "edge", NetworkProfile::profile("edge")->phases};
    state.applyPlan({catchAll}, std::nullopt);
    EXPECT_EQ(state.link("/h/Library/Developer/CoreSimulator/Volumes/iOS/usr/libexec/tool"),
              state.linksByKey.at("*"));
}

TEST(HostMatchingTest, MatchesBlockedHostsAndTheirSubdomains) {
    std::vector<std::string> blocked{"shop.test", "2001:db8::1", "192.0.002.010"};
    const std::vector<std::pair<std::string, bool>> rows{
        {"shop.test", true},
        {"SHOP.TEST.", true},
        {"api.shop.test", true},
        {"a.b.shop.test", true},
        {"notshop.test", false},
        {"shop.test.evil", false},
        {"2001:DB8:0:0:0:0:0:1", true},
        {"2001:db8::2", false},
        {"192.0.2.10", true},
        {"192.0.2.100", false},
        {"192.0.002.010", true},
        {"", false},
    };
    for (const auto& [host, expected] : rows)
        EXPECT_EQ(hostMatches(host, blocked), expected) << host;
    EXPECT_FALSE(hostMatches("shop.test", std::nullopt));
    EXPECT_TRUE(hostMatches("10.0.0.7", std::vector<std::string>{"10.000.0.07"}));
}

TEST(ProcessClassifierTest, CachesAnswersAndEmptiesWhenFull) {
    int lookups = 0;
    // Counts its calls, which tells a cached answer from a fresh lookup. Process 1 runs from an
    // app container, 2 from elsewhere, and others have no path.
    ProcessClassifier classifier([&](const appproxy::AuditToken& token)
                                     -> std::optional<std::filesystem::path> {
        ++lookups;
        if (token.pid == 1)
            return "/h/Library/Developer/CoreSimulator/Devices/D/data/Containers/Bundle/Application/F/A.app/"
                   "A";
        if (token.pid == 2)
            return "/usr/bin/curl";
        return std::nullopt;
    });
    EXPECT_FALSE(classifier.classify(std::nullopt));
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(classifier.classify(appproxy::AuditToken{1, 5}));
    EXPECT_FALSE(classifier.classify(appproxy::AuditToken{2, 5}));
    EXPECT_FALSE(classifier.classify(appproxy::AuditToken{3, 5}));
    EXPECT_TRUE(classifier.classify(appproxy::AuditToken{1, 5}));
    EXPECT_EQ(lookups, 3);
    // The same id with another start time is another process.
    EXPECT_FALSE(classifier.classify(appproxy::AuditToken{2, 6}));
    EXPECT_EQ(lookups, 4);

    // These processes have no path, yet the cache grows: a negative answer is stored as well. The
    // loop goes by cache size because earlier calls already left entries.
    for (pid_t pid = 100; classifier.cacheSize() < 4097; ++pid)
        classifier.classify(appproxy::AuditToken{pid, 1});
    // One new process beyond 4097 entries empties the whole cache and is then stored itself, hence
    // a size of 1.
    classifier.classify(appproxy::AuditToken{99999, 1});
    EXPECT_EQ(classifier.cacheSize(), 1u);
}
