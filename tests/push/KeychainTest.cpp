#include <gtest/gtest.h>

#include "app/commands/SystemHelpers.h"
#include "app/push/APNs.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "tests/push/PushWorld.h"
#include "tests/support/TestSupport.h"

namespace {

const APNs::Credentials first{"FIRSTKEY01", "TEAM000001", "AuthKey_FIRSTKEY01.p8"};
const APNs::Credentials second{"SECONDKEY2", "TEAM000001", "AuthKey_SECONDKEY2.p8"};

std::string storedPEM(platform::Keychain& keychain) {
    const auto data = keychain.findPassword(APNs::keychainService);
    return data ? std::string(data->begin(), data->end()) : "<none>";
}

} // namespace

// Against the real Secret Service: gnome-keyring on a session bus of the test's own.
TEST(SecretServiceKeychain, SavingAKeyLeavesExactlyTheNewItem) {
    testsupport::TemporaryHome home;
    pushtest::SecretServiceSession session;
    auto keychain = platform::SecretServiceKeychain::connect();
    ASSERT_TRUE(keychain) << "no Secret Service on the test's bus";
    pushtest::ScopedKeychain scoped(*keychain);

    EXPECT_THROW(
        {
            try {
                APNs::loadSigningKey();
            } catch (const APNs::Error& error) {
                EXPECT_EQ(error.domain, "APNs");
                EXPECT_EQ(error.code, 1);
                EXPECT_EQ(error.description(), "No push key saved yet.");
                throw;
            }
        },
        APNs::Error);

    // An item of another service stays whatever happens to ours.
    ASSERT_EQ(keychain->addPassword({"org.example.other", "someone", "Other", {'x'}}), 0);

    const auto firstPEM = pushtest::p256KeyPEM() + "\n\n";
    APNs::saveKey(firstPEM, first);
    const auto secondPEM = pushtest::p256KeyPEM();
    APNs::saveKey(secondPEM, second);
    EXPECT_EQ(keychain->accounts(APNs::keychainService), std::vector<std::string>{"SECONDKEY2"});
    EXPECT_EQ(storedPEM(*keychain), secondPEM) << "the PEM text as passed in";
    EXPECT_EQ(APNs::loadCredentials(), second);
    EXPECT_NO_THROW(APNs::loadSigningKey());

    // The same key ID again replaces its item in place.
    APNs::saveKey(firstPEM, {"SECONDKEY2", "TEAM000002", "again.p8"});
    EXPECT_EQ(keychain->accounts(APNs::keychainService), std::vector<std::string>{"SECONDKEY2"});
    EXPECT_EQ(storedPEM(*keychain), firstPEM);

    // The label is the one the user sees in the keyring manager.
    const auto search = pushtest::run("secret-tool", {"search", "--all", "service", APNs::keychainService});
    EXPECT_NE(search.find("label = Marrowind APNs key SECONDKEY2"), std::string::npos) << search;

    APNs::removeKey();
    EXPECT_TRUE(keychain->accounts(APNs::keychainService).empty());
    EXPECT_EQ(APNs::loadCredentials(), std::nullopt);
    EXPECT_EQ(keychain->accounts("org.example.other"), std::vector<std::string>{"someone"});
}

TEST(APNsKeyStore, ARefusedStoreKeepsTheWorkingKeyAndCredentials) {
    testsupport::TemporaryHome home;
    pushtest::MemoryKeychain keychain;
    pushtest::ScopedKeychain scoped(keychain);
    const auto pem = pushtest::p256KeyPEM();
    APNs::saveKey(pem, first);

    keychain.refuseAdds = true;
    try {
        APNs::saveKey(pushtest::p256KeyPEM(), second);
        FAIL() << "the store was refused";
    } catch (const APNs::Error& error) {
        EXPECT_EQ(error.domain, "NSOSStatusErrorDomain");
        EXPECT_EQ(error.code, -25293);
        EXPECT_EQ(error.description(), "Couldn’t save the key in the Keychain (-25293).");
    }
    EXPECT_EQ(storedPEM(keychain), pem);
    EXPECT_EQ(APNs::loadCredentials(), first);
    EXPECT_NO_THROW(APNs::loadSigningKey());

    // A text that isn't a key changes nothing either.
    keychain.refuseAdds = false;
    EXPECT_THROW(APNs::saveKey(pushtest::rsaKeyPEM(), second), APNs::Error);
    EXPECT_EQ(storedPEM(keychain), pem);
    EXPECT_EQ(APNs::loadCredentials(), first);
}

TEST(APNsKeyStore, CredentialsThatDoNotDecodeReadAsNone) {
    testsupport::TemporaryHome home;
    const std::string broken = R"({"keyID":"A"})";
    defaults().set(APNs::credentialsKey, platform::PlistValue(platform::Data(broken.begin(), broken.end())));
    EXPECT_EQ(APNs::loadCredentials(), std::nullopt);
    defaults().set(APNs::credentialsKey, platform::PlistValue(std::string("text")));
    EXPECT_EQ(APNs::loadCredentials(), std::nullopt);
}
