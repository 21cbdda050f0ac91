#include <gtest/gtest.h>

#include <fstream>

#include "app/push/APNs.h"
#include "tests/push/PushWorld.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

const std::string digits64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

std::string header(const APNs::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (key == name)
            return value;
    return "<none>";
}

} // namespace

TEST(APNsTokenText, NormalisesAndChecksTokens) {
    struct Row {
        const char* name;
        std::string text;
        std::string normalized;
        bool valid;
    };
    const std::string lower = APNs::normalizedToken(digits64);
    const std::vector<Row> rows = {
        {"pasted with brackets, spaces, case", "<" + digits64.substr(0, 8) + " " + digits64.substr(8) + ">",
         lower, true},
        {"63 digits", digits64.substr(0, 63), lower.substr(0, 63), false},
        {"65 digits", digits64 + "a", lower + "a", false},
        {"no digits at all", "<qrst uvwx>", "", false},
        {"empty", "", "", false},
        // Full-width digits and letters are dropped like any other character: only ASCII reaches
        // the request path.
        {"full-width digits dropped", digits64 + "\xEF\xBC\x91\xEF\xBC\xA1", lower, true},
        {"dashes and line breaks", digits64.substr(0, 32) + "-\n" + digits64.substr(32), lower, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(APNs::normalizedToken(row.text), row.normalized);
        EXPECT_EQ(APNs::isValidToken(APNs::normalizedToken(row.text)), row.valid);
    }
    EXPECT_FALSE(APNs::isValidToken(digits64 + "g0"));
}

TEST(APNsPayload, ClassifiesBackgroundPushes) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {R"({"aps":{"content-available":1}})", true},
        {R"({"aps":{"content-available":1.0},"x":2})", true},
        {R"({"aps":{"content-available":1,"badge":0}})", false},
        {R"({"aps":{"content-available":1,"sound":"a"}})", false},
        {R"({"aps":{"content-available":1,"alert":"a"}})", false},
        {R"({"aps":{"content-available":2}})", false},
        {R"({"aps":{"content-available":"1"}})", false},
        {R"({"aps":[]})", false},
        {R"([1])", false},
        {"not json", false},
    };
    for (const auto& [payload, background] : rows)
        EXPECT_EQ(APNs::isBackgroundPush(payload), background) << payload;
}

TEST(APNsKeyFile, TakesTheKeyIDFromTheFileName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"AuthKey_ab12CD34ef.p8", "AB12CD34EF"},
        {"AuthKey_ab12CD34e.p8", std::nullopt},
        {"AuthKey_ab12-D34ef.p8", std::nullopt},
        {"authkey_ab12CD34ef.p8", std::nullopt},
        {"AuthKey_ab12CD34ef.P8", std::nullopt},
        {"AuthKey_.p8", std::nullopt},
        {"key.p8", std::nullopt},
    };
    for (const auto& [name, id] : rows)
        EXPECT_EQ(APNs::keyID(name), id) << name;
}

TEST(APNsAdvice, KnowsElevenReasons) {
    int known = 0;
    for (const char* reason :
         {"BadDeviceToken", "DeviceTokenNotForTopic", "TopicDisallowed", "InvalidProviderToken",
          "MissingProviderToken", "ExpiredProviderToken", "TooManyProviderTokenUpdates", "BadTopic",
          "MissingTopic", "PayloadTooLarge", "Unregistered"})
        known += APNs::message(reason).has_value();
    EXPECT_EQ(known, 11);
    EXPECT_EQ(APNs::message("PayloadTooLarge"), "Payloads can be at most 4 KB.");
    EXPECT_EQ(APNs::message("IdleTimeout"), std::nullopt);
    EXPECT_EQ(APNs::message("badDeviceToken"), std::nullopt);
    EXPECT_EQ(APNs::Failure(410, "Unregistered").description(), "Unregistered (410)");
}

TEST(APNsRequest, BuildsTheRequestWithExactlyFourHeaders) {
    const auto alert = APNs::makeRequest("{ \"aps\" : {\"alert\":\"hi\"} }", "<" + digits64 + ">",
                                         "com.example.app", APNs::Environment::production, "JWT");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->url, "https://api.push.apple.com/3/device/" + APNs::normalizedToken(digits64));
    EXPECT_EQ(alert->method, "POST");
    EXPECT_EQ(alert->body, "{ \"aps\" : {\"alert\":\"hi\"} }");
    EXPECT_EQ(alert->timeout, 60s);
    const std::vector<std::pair<std::string, std::string>> expected = {{"authorization", "bearer JWT"},
                                                                       {"apns-topic", "com.example.app"},
                                                                       {"apns-push-type", "alert"},
                                                                       {"apns-priority", "10"}};
    EXPECT_EQ(alert->headers, expected);

    const auto background = APNs::makeRequest(R"({"aps":{"content-available":1}})", digits64,
                                              "com.example.app", APNs::Environment::sandbox, "JWT");
    ASSERT_TRUE(background);
    EXPECT_EQ(background->url.rfind("https://api.sandbox.push.apple.com/3/device/", 0), 0u);
    EXPECT_EQ(header(*background, "apns-push-type"), "background");
    EXPECT_EQ(header(*background, "apns-priority"), "5");

    EXPECT_FALSE(
        APNs::makeRequest("{}", digits64.substr(0, 63), "com.example.app", APNs::Environment::sandbox, "J"));
    EXPECT_FALSE(APNs::makeRequest("{}", digits64, "", APNs::Environment::sandbox, "J"));
    EXPECT_FALSE(
        APNs::makeRequest("{}", digits64, "com.example\r\nx-evil: 1", APNs::Environment::sandbox, "J"));
}

TEST(APNsEnvironment, ReadsUnknownValuesAsSandbox) {
    EXPECT_EQ(APNs::environmentFromRawValue("production"), APNs::Environment::production);
    EXPECT_EQ(APNs::environmentFromRawValue("Production"), APNs::Environment::sandbox);
    EXPECT_EQ(APNs::label(APNs::Environment::sandbox), "Development");
}

TEST(APNsProviderToken, ReusesTheTokenFor2400Seconds) {
    const auto key = APNs::SigningKey::fromPEM(pushtest::p256KeyPEM());
    const APNs::Credentials credentials{"ABCDEFGHIJ", "TEAM123456", "AuthKey_ABCDEFGHIJ.p8"};
    const Clock::time_point start = Clock::from_time_t(1'800'000'000);
    APNs::tokenCache().reset();
    const auto first = APNs::cachedProviderToken(credentials, key, start);
    EXPECT_EQ(APNs::cachedProviderToken(credentials, key, start + 2399s + 999ms), first);
    EXPECT_EQ(APNs::cachedProviderToken(credentials, key, start - 100s), first)
        << "an issue date in the future";
    const auto renewed = APNs::cachedProviderToken(credentials, key, start + 2400s);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(APNs::tokenCache()->issuedAt, start + 2400s);

    auto renamed = credentials;
    renamed.fileName = "copy.p8";
    EXPECT_NE(APNs::cachedProviderToken(renamed, key, start + 2401s), renewed);
    auto otherTeam = renamed;
    otherTeam.teamID = "TEAM999999";
    const auto teamToken = APNs::cachedProviderToken(otherTeam, key, start + 2402s);
    EXPECT_EQ(APNs::tokenCache()->token, teamToken);
    EXPECT_EQ(APNs::tokenCache()->credentials, otherTeam);
}

TEST(APNsProviderToken, TokensVerifyIndependently) {
    testsupport::TemporaryHome home;
    const auto pem = pushtest::p256KeyPEM();
    const auto key = APNs::SigningKey::fromPEM(pem);
    const auto publicKey = pushtest::writeFile(home.path() / "public.pem", pushtest::publicKeyPEM(pem));
    std::ofstream tokens(home.path() / "tokens.txt");
    const auto now = Clock::now();
    for (int i = 0; i < 300; ++i) {
        const auto when = now + std::chrono::seconds(i * 7) + 450ms;
        const auto iat = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
        tokens << iat << " " << APNs::providerToken(key, "KEY4567890", "TEAM456789", when) << "\n";
    }
    tokens.close();
    const auto good = pushtest::run("/usr/bin/python3",
                                    {std::string(TDW_PUSH_TEST_DIR) + "/verify_tokens.py", publicKey.string(),
                                     (home.path() / "tokens.txt").string(), "KEY4567890", "TEAM456789"});
    EXPECT_EQ(good, "300\n");
}

TEST(APNsProviderToken, HeaderAndClaimsAreCompactSortedJSON) {
    EXPECT_EQ(APNs::base64URL(nlohmann::json{{"kid", "K"}, {"alg", "ES256"}}),
              APNs::base64URL(std::vector<std::uint8_t>{'{', '"', 'a', 'l', 'g', '"', ':', '"', 'E',
                                                        'S', '2', '5', '6', '"', ',', '"', 'k', 'i',
                                                        'd', '"', ':', '"', 'K', '"', '}'}));
    EXPECT_EQ(APNs::base64URL(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
}

TEST(APNsSigningKey, RefusesWhatIsNotAP256PrivateKey) {
    EXPECT_NO_THROW(APNs::SigningKey::fromPEM(pushtest::p256KeyPEM()));
    const auto sec1 = pushtest::run("openssl", {"ec", "-outform", "PEM"}, pushtest::p256KeyPEM());
    EXPECT_NO_THROW(APNs::SigningKey::fromPEM(sec1)) << "the SEC 1 form of a P-256 key";
    const auto p384 =
        pushtest::run("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
    for (const auto& text :
         {pushtest::rsaKeyPEM(), pushtest::certificatePEM(), p384,
          std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), std::string("")})
        EXPECT_THROW(APNs::SigningKey::fromPEM(text), APNs::Error);
}
