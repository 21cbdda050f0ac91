/*
 * Exercises pushing to a physical device, from choosing an app to the toast that reports the
 * result. DevicePushState lists the device's apps, restores the token and environment stored per
 * app, and decides whether sending is allowed. A send then goes through APNs and APNsTransport,
 * either to a local peer speaking HTTP/2 or into a deliberate failure. The fixture swaps in a
 * temporary home, an in-memory keychain and a toast recorder. Loading and sending run as tasks, so
 * each test waits for the task before it reads the state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "app/push/APNsTransport.h"
#include "app/push/DevicePushState.h"
#include "app/push/PushTemplates.h"
#include "tests/push/PushWorld.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

// Exactly 64 hex characters, the shortest length accepted, so cutting off two is enough to make it
// too short.
const std::string token = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

struct DevicePushFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    // Declared before the scope object that refers to it, so it is destroyed after that object and
    // the scope never outlives its keychain.
    pushtest::MemoryKeychain keychain;
    std::optional<pushtest::ScopedKeychain> scopedKeychain;
    const PhysicalDevice phone{"DEVICE-1", "Ada’s iPhone", {}, {}, {}};
    const std::vector<DeviceApp> phoneApps = {{"com.example.alpha", "Alpha", {}, {}},
                                              {"com.example.beta", "Beta", {}, {}}};

    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        scopedKeychain.emplace(keychain);
        // The provider token cache is reached through a static accessor and would carry over
        // between tests, so a token signed with an earlier key could be reused.
        APNs::tokenCache().reset();
    }
    void TearDown() override { Toasts::setSurface(nullptr); }

    // Stores the private key together with its identifiers. Tests that expect the state to have
    // credentials call this before makeState.
    void saveKey() {
        APNs::saveKey(pushtest::p256KeyPEM(), {"KEYID12345", "TEAMID1234", "AuthKey_KEYID12345.p8"});
    }

    // A state whose app lister answers `apps` per device id.
    std::unique_ptr<DevicePushState> makeState(std::map<std::string, std::vector<DeviceApp>> apps) {
        auto state = std::make_unique<DevicePushState>();
        // The lister owns a copy of the map, so it stays valid after makeState returns. An unknown
        // device id gives an empty list, not an error.
        state->appLister = [apps](const std::string& id) {
            const auto found = apps.find(id);
            return found == apps.end() ? std::vector<DeviceApp>{} : found->second;
        };
        return state;
    }

    // Returns once the load task is done, so callers can read the chosen app straight away. A
    // failed wait leaves only this helper; the calling test carries on.
    void load(DevicePushState& state, const PhysicalDevice& device) {
        state.device.set(device);
        auto task = state.loadApps(device);
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    }
};

} // namespace

TEST_F(DevicePushFixture, ChoosesTheAppAndItsStoredValues) {
    defaults().set("apns.lastApp", platform::PlistValue(std::string("com.example.beta")));
    defaults().set("apns.token.com.example.beta", platform::PlistValue(std::string("<beta token>")));
    defaults().set("apns.environment.com.example.beta", platform::PlistValue(std::string("production")));
    // Differs from the value above only in its capital letter, to show that the comparison is
    // case-sensitive and falls back to the sandbox.
    defaults().set("apns.environment.com.example.alpha", platform::PlistValue(std::string("Production")));
    auto state = makeState({{phone.id, phoneApps}});
    EXPECT_EQ(state->payload.get(), pushTemplates().front().payload);
    EXPECT_EQ(state->credentials.get(), std::nullopt);
    load(*state, phone);
    EXPECT_FALSE(state->isLoadingApps.get());
    EXPECT_EQ(state->appID.get(), "com.example.beta") << "the last app sent to";
    EXPECT_EQ(state->token.get(), "<beta token>");
    EXPECT_EQ(state->environment.get(), APNs::Environment::production);

    // Setting the app is enough to swap in its stored values. Alpha has no token, so the field
    // must become empty instead of keeping Beta's.
    state->appID.set("com.example.alpha");
    EXPECT_EQ(state->token.get(), "");
    EXPECT_EQ(state->environment.get(), APNs::Environment::sandbox) << "only exactly \"production\" counts";

    // The app chosen before stays chosen when the device has it.
    load(*state, phone);
    // The stored last app is still Beta, so this shows that the present choice outranks it on a
    // reload.
    EXPECT_EQ(state->appID.get(), "com.example.alpha");

    // A device without the chosen app or the last app falls back to its first app; an empty list
    // chooses none.
    const PhysicalDevice pad{"DEVICE-2", "iPad", {}, {}, {}};
    auto other = makeState({{pad.id, {{"com.example.gamma", "Gamma", {}, {}}}}});
    load(*other, pad);
    EXPECT_EQ(other->appID.get(), "com.example.gamma");
    auto empty = makeState({});
    load(*empty, pad);
    EXPECT_EQ(empty->appID.get(), std::nullopt);
    EXPECT_FALSE(empty->canSend());
}

TEST_F(DevicePushFixture, OnlyTheLatestDevicesAppsAreShown) {
    const PhysicalDevice pad{"DEVICE-2", "iPad", {}, {}, {}};
    std::atomic<bool> releaseFirst{false};
    auto state = makeState({});
    // The first call blocks until released, so this works only if loads run off the calling thread
    // and do not queue behind one another. The flag is atomic because the test sets it while the
    // lister reads it.
    state->appLister = [&](const std::string& id) {
        if (id == phone.id) {
            // The first device answers only after the second has.
            while (!releaseFirst)
                std::this_thread::yield();
            return phoneApps;
        }
        return std::vector<DeviceApp>{{"com.example.pad", "Pad App", {}, {}}};
    };
    auto first = state->loadApps(phone);
    auto second = state->loadApps(pad);
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.isDone(); }));
    // The phone's answer now arrives last although its load began first. The load started last
    // decides, not the one that finishes last, so this late list must be dropped.
    releaseFirst = true;
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.isDone(); }));
    EXPECT_EQ(state->apps.get(), (std::vector<DeviceApp>{{"com.example.pad", "Pad App", {}, {}}}));
    EXPECT_EQ(state->appID.get(), "com.example.pad");
    EXPECT_FALSE(state->isLoadingApps.get());
}

TEST_F(DevicePushFixture, TokenProblemsAndTheSendRule) {
    saveKey();
    auto state = makeState({{phone.id, phoneApps}});
    load(*state, phone);
    ASSERT_TRUE(state->credentials.get());
    // Angle brackets, spaces and hyphens are ignored before the token is judged. "<> - " is
    // therefore as good as empty, and the last row counts as 32 + 32 = 64 characters. With app,
    // key and payload in order, the token alone decides whether sending is allowed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"", "Paste the app’s device token"},
        {"<> - ", "Paste the app’s device token"},
        {token.substr(0, 62), "Device tokens are at least 64 hex characters"},
        {"<" + token.substr(0, 32) + " " + token.substr(32) + ">", std::nullopt},
    };
    for (const auto& [text, problem] : rows) {
        state->token.set(text);
        EXPECT_EQ(state->tokenProblem(), problem) << text;
        EXPECT_EQ(state->canSend(), !problem) << text;
    }
    state->payload.set("");
    EXPECT_FALSE(state->canSend());
    state->payload.set(pushTemplates()[2].payload);
    EXPECT_TRUE(state->canSend());
    state->removeKey();
    EXPECT_FALSE(state->canSend());
    EXPECT_TRUE(keychain.items.empty());
}

// Real HTTP/2 over TLS to the stand-in push service, one row per answer.
TEST_F(DevicePushFixture, SendsOverHTTP2AndReportsEachAnswer) {
    saveKey();
    pushtest::PushPeer peer(home.path() / "peer");
    auto state = makeState({{phone.id, phoneApps}});
    load(*state, phone);
    state->appID.set("com.example.alpha");

    struct Row {
        int status;
        std::string body;
        ToastContent toast;
    };
    const auto advice = [](const char* reason) { return APNs::message(reason); };
    // The toast's detail comes from the advice for the reason, and is absent where there is none,
    // as for TooManyRequests. A body that is not JSON has no reason to show, so the title falls
    // back to the text for the status.
    const std::vector<Row> rows = {
        {200, "", {"Push sent", "Alpha on Ada’s iPhone", "bell.badge", false}},
        {400,
         R"({"reason":"BadDeviceToken"})",
         {"APNs rejected the push: BadDeviceToken", advice("BadDeviceToken"), "bell.slash", true}},
        {403,
         R"({"reason":"InvalidProviderToken"})",
         {"APNs rejected the push: InvalidProviderToken", advice("InvalidProviderToken"), "bell.slash",
          true}},
        {410,
         R"({"reason":"Unregistered","timestamp":12345})",
         {"APNs rejected the push: Unregistered", advice("Unregistered"), "bell.slash", true}},
        {413,
         R"({"reason":"PayloadTooLarge"})",
         {"APNs rejected the push: PayloadTooLarge", advice("PayloadTooLarge"), "bell.slash", true}},
        {429,
         R"({"reason":"TooManyRequests"})",
         {"APNs rejected the push: TooManyRequests", std::nullopt, "bell.slash", true}},
        {500,
         "<html>oops</html>",
         {"APNs rejected the push: internal server error", std::nullopt, "bell.slash", true}},
    };
    std::string sentToken;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row its own device token, so the peer can tell them apart.
        sentToken = token.substr(0, 62) + (i < 10 ? "0" : "") + std::to_string(i);
        peer.answer(sentToken, rows[i].status, rows[i].body);
        // Typed with brackets and a space after the eighth character. The request path checked
        // further down must contain the bare 64 characters.
        state->token.set("<" + sentToken.substr(0, 8) + " " + sentToken.substr(8) + ">");
        state->payload.set(i == 0 ? pushTemplates()[2].payload : pushTemplates()[0].payload);
        ASSERT_TRUE(state->canSend());
        auto task = state->send();
        // The flag is already set when send returns, before the task has finished. Since canSend
        // was checked first, nothing else could have left it unset.
        EXPECT_TRUE(state->isSending.get());
        ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
        EXPECT_FALSE(state->isSending.get());
        ASSERT_EQ(toasts.shown.size(), i + 1);
        EXPECT_EQ(toasts.shown.back(), rows[i].toast) << "status " << rows[i].status;
    }
    // The last row was answered with 500, so these values are remembered even when the push is
    // rejected.
    EXPECT_EQ(defaults().stringValue("apns.token.com.example.alpha"),
              "<" + sentToken.substr(0, 8) + " " + sentToken.substr(8) + ">")
        << "the token as typed";
    EXPECT_EQ(defaults().stringValue("apns.lastApp"), "com.example.alpha");
    EXPECT_EQ(defaults().stringValue("apns.environment.com.example.alpha"), "sandbox");

    const auto lines = peer.requestLines();
    ASSERT_EQ(lines.size(), rows.size());
    std::set<std::string> authorizations;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto request = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(request["protocol"], "h2");
        std::map<std::string, std::string> headers;
        std::vector<std::string> order;
        for (const auto& pair : request["headers"]) {
            headers[pair[0]] = pair[1];
            // Names starting with a colon are HTTP/2 pseudo-headers. They are looked up in the map
            // but left out of the order check.
            if (pair[0].get<std::string>()[0] != ':')
                order.push_back(pair[0]);
        }
        EXPECT_EQ(headers[":method"], "POST");
        EXPECT_EQ(headers[":scheme"], "https");
        EXPECT_EQ(headers[":authority"], "api.sandbox.push.apple.com");
        EXPECT_EQ(headers[":path"],
                  "/3/device/" + token.substr(0, 62) + (i < 10 ? "0" : "") + std::to_string(i));
        // Comparing the full list also rules out extra headers that the transfer library might add
        // on its own.
        EXPECT_EQ(order, (std::vector<std::string>{"authorization", "apns-topic", "apns-push-type",
                                                   "apns-priority", "content-length"}))
            << lines[i];
        EXPECT_EQ(headers["apns-topic"], "com.example.alpha");
        // Row 0 carries the silent payload, whose content-available without an alert makes it a
        // background push with priority 5. The alert payload of the other rows gets priority 10.
        EXPECT_EQ(headers["apns-push-type"], i == 0 ? "background" : "alert");
        EXPECT_EQ(headers["apns-priority"], i == 0 ? "5" : "10");
        const std::string payload = i == 0 ? pushTemplates()[2].payload : pushTemplates()[0].payload;
        std::string hex;
        // The peer reports the body as hex, so the payload is encoded the same way: "{" becomes
        // "7b". The unsigned type keeps bytes above 0x7f from being sign-extended to more than two
        // digits.
        for (unsigned char c : payload) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        EXPECT_EQ(request["body"], hex) << "the payload byte for byte";
        EXPECT_EQ(headers["content-length"], std::to_string(payload.size()));
        authorizations.insert(headers["authorization"]);
    }
    EXPECT_EQ(authorizations.size(), 1u) << "one provider token reused for every send";
    EXPECT_EQ(authorizations.begin()->rfind("bearer ", 0), 0u);
}

// An answer far larger than any error answer is read only as far as one can be, then dropped;
// its status still counts.
TEST_F(DevicePushFixture, ReadsNoMoreOfAnAnswerThanAnErrorCanBe) {
    pushtest::PushPeer peer(home.path() / "peer");
    const std::string reason = R"({"reason":"BadDeviceToken"})";
    // The reason comes first and about four million spaces follow, so the part that is kept still
    // holds the whole reason after the rest is cut off.
    peer.answer(token, 400, reason + std::string(4 << 20, ' '));
    const auto request = APNs::makeRequest(R"({"aps":{"alert":"hi"}})", token, "com.example.alpha",
                                           APNs::Environment::sandbox, "token");
    ASSERT_TRUE(request);
    // Calls the transport directly, below the state object, because the size of the body is
    // visible only in the raw response.
    const auto response = APNsTransport::send(*request);
    EXPECT_EQ(response.status, 400);
    EXPECT_LE(response.body.size(), APNsTransport::maximumResponseBody);
    EXPECT_TRUE(response.body.starts_with(reason));
}

TEST_F(DevicePushFixture, FailuresBeforeTheServiceAnswers) {
    auto state = makeState({{phone.id, phoneApps}});
    load(*state, phone);
    state->token.set(token);
    // Credentials without a key in the keychain.
    state->credentials.set(APNs::Credentials{"KEYID12345", "TEAMID1234", "x.p8"});
    // The token and credentials look complete, so the send gets as far as fetching the key. It
    // fails there and still reports through a toast.
    auto task = state->send();
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Couldn’t send the push", "No push key saved yet.", "bell.slash", true}));

    // A peer that is not there: a network error with the transfer library's text.
    saveKey();
    APNsTransport::setTestPeer("127.0.0.1:1", "/nonexistent-ca.pem");
    task = state->send();
    ASSERT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
    // The peer override is static and would redirect later sends too. It is cleared only after the
    // task is done, as the send needs it until then.
    APNsTransport::setTestPeer("", "");
    ASSERT_EQ(toasts.shown.size(), 2u);
    EXPECT_EQ(toasts.shown.back().title, "Couldn’t send the push");
    // The wording belongs to the transfer library, so the test asks only that some detail is
    // present.
    EXPECT_TRUE(toasts.shown.back().detail && !toasts.shown.back().detail->empty());
    EXPECT_FALSE(state->isSending.get());
}
