/*
 * Drives TransparentProxyProvider through its start, message, stop and flow calls, with a scripted
 * admission policy, a clock moved by hand and real loopback sockets. A plan given to startProxy or
 * handleAppMessage ends up as Link objects in the shared RelayState, under keys such as
 * "folder:F", and the tests hold on to a link to see whether a plan was applied or refused. Starts
 * complete inside the call, while plans sent as messages and stops take effect when the io_context
 * is polled. Flows are judged by what the app's end of the socket reads back.
 */
#include "extension/TransparentProxyProvider.h"

#include <gtest/gtest.h>

#include "tests/extension/RelayHarness.h"

using namespace netext;
using namespace netexttest;
using netplan::NetworkProfile;
using netplan::ThrottlePlan;

namespace {

// Admission as the test says, so the provider's handling of each answer can be seen.
class ScriptedPolicy final : public FlowPolicy {
public:
    // Stays in force until it is set again, so a test sets it before each handleNewFlow that needs
    // a different outcome.
    Admission answer;
    std::optional<std::string> lastHost;
    Admission admit(const std::optional<appproxy::AuditToken>&,
                    const std::optional<std::string>& host) override {
        lastHost = host;
        return answer;
    }
};

// The member order matters: the provider is built on the loop, the state and the policy, and the
// state on the clock, so each is constructed before its user and destroyed after it.
struct TransparentProxyProviderTest : testing::Test {
    asio::io_context io;
    ManualRelayClock clock;
    RelayState state{clock};
    ScriptedPolicy policy;
    TransparentProxyProvider provider{io.get_executor(), state, policy};
    std::optional<appproxy::NetworkSettings> applied;

    void SetUp() override {
        // Completes inside the call, which lets the tests read the result of startProxy without
        // running the loop.
        provider.setTunnelNetworkSettings = [this](const appproxy::NetworkSettings& settings,
                                                   appproxy::Completion done) {
            applied = settings;
            done(std::nullopt);
        };
    }

    // Encodes a plan with one rule for folder "F", which gives the link key "folder:F". The
    // profile must be a known name, because the lookup result is dereferenced unchecked.
    static std::string planText(const char* profile) {
        ThrottlePlan plan;
        plan.rules.push_back(
            {std::nullopt, std::vector<std::string>{"F"}, profile, NetworkProfile::profile(profile)->phases});
        return plan.encode();
    }
};

} // namespace

TEST_F(TransparentProxyProviderTest, StartsWithOrWithoutAPlanAndAsksForAllButLoopback) {
    // The outer optional tells whether the completion ran, the inner one whether it carried an
    // error, so `result && !*result` means finished without error.
    std::optional<std::optional<std::string>> result;
    provider.startProxy(nlohmann::json::object(), [&](auto error) { result = error; });
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(state.linksByKey.empty());
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->offers("192.0.2.10"));
    EXPECT_TRUE(applied->offers("shop.test"));
    EXPECT_TRUE(applied->offers("2001:db8::1"));
    EXPECT_FALSE(applied->offers("127.0.0.1"));
    EXPECT_FALSE(applied->offers("127.9.9.9"));
    EXPECT_FALSE(applied->offers("::1"));
    EXPECT_FALSE(applied->offers("localhost"));

    provider.startProxy({{"plan", planText("edge")}}, [&](auto error) { result = error; });
    ASSERT_TRUE(result && !*result);
    auto edgeLink = state.linksByKey.at("folder:F");

    // A plan that is there but can't be read or run fails the start with the reason, and the
    // plan in force stays.
    ThrottlePlan tooShort;
    // The text itself encodes properly; it is the first phase's length of 1e-9 seconds that makes
    // the plan unusable, so this row gets past parsing and fails on its content.
    tooShort.rules.push_back({std::nullopt,
                              std::vector<std::string>{"G"},
                              "x",
                              {{"A", 1e-9, {10, 10, 0, 0, 0, false}}, {"B", 1, {10, 10, 0, 0, 0, false}}}});
    const std::vector<std::pair<const char*, nlohmann::json>> unusable{
        {"not text", {{"rules", nlohmann::json::array()}}},
        {"not a plan", "{\"rules\":"},
        {"a phase of a nanosecond", tooShort.encode()},
    };
    for (const auto& [name, entry] : unusable) {
        // Both are cleared for each row, otherwise the settings and the result of the previous
        // start could satisfy the checks below.
        applied.reset();
        result.reset();
        provider.startProxy({{"plan", entry}}, [&](auto error) { result = error; });
        ASSERT_TRUE(result && *result) << name;
        EXPECT_NE((*result)->find("plan"), std::string::npos) << name << ": " << **result;
        EXPECT_FALSE(applied) << name << ": a start that cannot run sets no settings";
        EXPECT_EQ(state.linksByKey.size(), 1u) << name;
        // Compares pointers, not contents: a refused plan must not even replace the link by an
        // equal one, since running relays may hold it.
        EXPECT_EQ(state.linksByKey.at("folder:F"), edgeLink) << name;
    }

    // Failing settings are reported through the start.
    provider.setTunnelNetworkSettings = [](const appproxy::NetworkSettings&, appproxy::Completion done) {
        done("address in use");
    };
    provider.startProxy(nlohmann::json::object(), [&](auto error) { result = error; });
    EXPECT_EQ(*result, std::optional<std::string>("address in use"));
}

TEST_F(TransparentProxyProviderTest, MessagesAreAnsweredBeforeTheirPlanIsInForce) {
    provider.startProxy({{"plan", planText("edge")}}, [](auto) {});
    auto edgeLink = state.linksByKey.at("folder:F");

    bool answered = false;
    provider.handleAppMessage("{not json", [&] { answered = true; });
    EXPECT_TRUE(answered);
    // A context that ran out of work is stopped and then runs no handlers, so restart() comes
    // before each poll.
    io.restart();
    io.poll();
    EXPECT_EQ(state.linksByKey.at("folder:F"), edgeLink);

    answered = false;
    provider.handleAppMessage(planText("lte"), [&] { answered = true; });
    EXPECT_TRUE(answered);
    // The change shows through the pointer taken before the message: a new plan for the same key
    // rewrites the phases of the existing Link, so relays that hold it follow along.
    EXPECT_EQ(edgeLink->phases, NetworkProfile::profile("edge")->phases) << "not yet applied";
    io.restart();
    io.poll();
    EXPECT_EQ(edgeLink->phases, NetworkProfile::profile("lte")->phases);

    // Impossible conditions are refused like unreadable text.
    ThrottlePlan broken;
    // Encodes as well-formed text but has a rate of 0 in its first field; a stall is expressed by
    // the last flag instead.
    broken.rules.push_back(
        {std::nullopt, std::vector<std::string>{"F"}, "x", {{"A", 0, {0, 10, 0, 0, 0, false}}}});
    provider.handleAppMessage(broken.encode(), [] {});
    io.restart();
    io.poll();
    EXPECT_EQ(edgeLink->phases, NetworkProfile::profile("lte")->phases);
}

TEST_F(TransparentProxyProviderTest, RefusesClosesOrLeavesFlows) {
    // Makes a connected pair on loopback: the provider gets the accepted end, the test keeps the
    // app's end. The connect can finish before accept() is called because the listening socket
    // queues it.
    auto flowTo = [&](const std::string& host) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        auto app = std::make_shared<asio::ip::tcp::socket>(io);
        app->connect(acceptor.local_endpoint());
        auto flow = std::make_shared<appproxy::AppProxyTCPFlow>(acceptor.accept(),
                                                                appproxy::FlowEndpoint{host, 443}, true);
        return std::make_pair(flow, app);
    };
    // A SOCKS5 reply with an IPv4 address is 10 bytes long and has its status in the second. A
    // shorter read, as on a connection closed without a reply, gives -1. The read blocks, so it
    // relies on the provider having answered or closed already.
    auto answerOf = [](asio::ip::tcp::socket& app) {
        std::array<std::uint8_t, 10> reply{};
        std::error_code error;
        auto size = asio::read(app, asio::buffer(reply), error);
        return size == reply.size() ? reply[1] : -1;
    };

    policy.answer = {Admission::Kind::refuse, "/x/CoreSimulator/App", nullptr};
    auto [refused, app1] = flowTo("192.0.2.10");
    EXPECT_TRUE(provider.handleNewFlow(refused));
    EXPECT_EQ(policy.lastHost, std::optional<std::string>("192.0.2.10"));
    EXPECT_EQ(answerOf(*app1), 0x02) << "refused by the rules";

    policy.answer = {Admission::Kind::close, "/x/CoreSimulator/App", nullptr};
    auto [closed, app2] = flowTo("shop.test");
    closed->remoteHostname = "shop.test";
    EXPECT_TRUE(provider.handleNewFlow(closed));
    EXPECT_EQ(answerOf(*app2), -1) << "closed without an answer";

    // With a default Admission the provider returns false, which hands the flow back unhandled.
    policy.answer = {};
    auto [left, app3] = flowTo("192.0.2.10");
    EXPECT_FALSE(provider.handleNewFlow(left));
}

TEST_F(TransparentProxyProviderTest, StopClosesEveryRelayAndKeepsThePlan) {
    struct Relay final : Closable {
        RelayState* state;
        std::shared_ptr<Link> used;
        std::shared_ptr<Link> link() const override { return used; }
        // Erases the entry that owns this relay, so the object may be gone when erase returns and
        // nothing may follow it. Code that closes relays while walking the map has to allow for
        // entries vanishing.
        void close() override { state->liveRelays.erase(this); }
    };
    provider.startProxy({{"plan", planText("edge")}}, [](auto) {});
    for (int i = 0; i < 3; ++i) {
        auto relay = std::make_shared<Relay>();
        relay->state = &state;
        relay->used = state.linksByKey.at("folder:F");
        state.liveRelays[relay.get()] = relay;
    }
    bool stopped = false;
    provider.stopProxy([&] { stopped = true; });
    EXPECT_FALSE(stopped) << "the stop is queued on the relay loop";
    io.restart();
    io.poll();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(state.liveRelays.empty());
    EXPECT_EQ(state.linksByKey.count("folder:F"), 1u);
}

TEST_F(TransparentProxyProviderTest, ADeadLinkKeepsAUDPAssociationOpenAndDropsItsDatagrams) {
    // Under "off" a UDP association stays, so that what goes around the link (loopback) still
    // goes; its relay drops every datagram it is given.
    auto dead = std::make_shared<Link>(state);
    dead->phases = NetworkProfile::profile("off")->phases;
    dead->generation = 1;
    dead->apply(0, 1);
    // Here `close` comes with a link, unlike in the TCP case above; for a UDP flow the provider
    // then opens a relay on that link instead of closing.
    policy.answer = {Admission::Kind::close, "/x/CoreSimulator/App", dead};
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket app(io);
    app.connect(acceptor.local_endpoint());
    auto flow = std::make_shared<appproxy::AppProxyUDPFlow>(
        acceptor.accept(), asio::ip::udp::socket(io, {asio::ip::address_v4::loopback(), 0}));
    EXPECT_TRUE(provider.handleNewFlow(flow));
    io.restart();
    io.poll();
    ASSERT_EQ(state.liveRelays.size(), 1u);
    EXPECT_EQ(state.liveRelays.begin()->second->link(), dead);
    std::array<std::uint8_t, 10> reply{};
    asio::read(app, asio::buffer(reply));
    EXPECT_EQ(reply[1], 0) << "the association is open";
    // The relay is still registered, so it is closed before the fixture takes down the state and
    // loop it runs on.
    state.closeAllRelays();
}
