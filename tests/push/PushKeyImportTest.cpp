#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/commands/Toast.h"
#include "app/push/PushKeyImport.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "tests/push/PushWorld.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToastRecorder.h"

namespace {

struct KeyImportFixture : ::testing::Test {
    testsupport::TemporaryHome home;
    testsupport::ToastRecorder toasts;
    pushtest::MemoryKeychain keychain;
    std::optional<pushtest::ScopedKeychain> scopedKeychain;
    dialogs::ScriptedDialogPort port;
    std::optional<dialogs::ScopedDialogPort> scopedPort;
    std::optional<DevicePushState> state;

    void SetUp() override {
        testsupport::ensureApplication();
        Toasts::setSurface(&toasts);
        scopedKeychain.emplace(keychain);
        scopedPort.emplace(port);
        state.emplace();
    }
    void TearDown() override { Toasts::setSurface(nullptr); }

    std::filesystem::path keyFile(const std::string& name, const std::string& text) {
        return pushtest::writeFile(home.path() / name, text);
    }
    void choose(const std::filesystem::path& file) { port.panelAnswers.push_back(std::vector{file}); }
    void answer(std::size_t button, const std::string& keyID, const std::string& teamID) {
        port.alertAnswers.push_back({button, {keyID, teamID}});
    }
};

// The alert in a real window; the file chooser answers the test's file.
class QtAlertPort final : public dialogs::DialogPort {
public:
    explicit QtAlertPort(std::filesystem::path file)
        : file_(std::move(file)) {}

protected:
    dialogs::AlertResponse showAlert(const dialogs::AlertRequest& request) override {
        return qt_.runAlert(request);
    }
    std::optional<std::vector<std::filesystem::path>>
    showOpenPanel(const dialogs::OpenPanelRequest&) override {
        return std::vector{file_};
    }
    std::optional<std::string> showTextPrompt(const dialogs::TextPromptRequest&) override {
        return std::nullopt;
    }

private:
    std::filesystem::path file_;
    dialogs::QtDialogPort qt_;
};

} // namespace

TEST_F(KeyImportFixture, SavesAP256KeyWithTrimmedUpperCaseIDs) {
    const auto pem = pushtest::p256KeyPEM() + "\n";
    choose(keyFile("AuthKey_ab12CD34ef.p8", pem));
    answer(0, " \tab12cd34ef ", "team567890\t");
    importPushKey(*state);

    ASSERT_EQ(port.panels.size(), 1u);
    EXPECT_EQ(
        port.panels[0].message,
        "Choose your APNs key (AuthKey_XXXXXXXXXX.p8) from Certificates, Identifiers & Profiles › Keys");
    EXPECT_EQ(port.panels[0].allowedExtensions, std::vector<std::string>{"p8"});
    ASSERT_EQ(port.alerts.size(), 1u);
    const auto& alert = port.alerts[0];
    EXPECT_EQ(alert.message, "Key details");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Save Key", "Cancel"}));
    ASSERT_EQ(alert.fields.size(), 2u);
    EXPECT_EQ(alert.fields[0].label, "Key ID:");
    EXPECT_EQ(alert.fields[0].value, "AB12CD34EF") << "prefilled from the file name";
    EXPECT_EQ(alert.fields[0].placeholder, "Key ID (10 characters)");
    EXPECT_EQ(alert.fields[1].label, "Team ID:");
    EXPECT_EQ(alert.fields[1].value, "");
    EXPECT_EQ(alert.focus, 1u) << "only the team ID is left to type";

    const APNs::Credentials expected{"AB12CD34EF", "TEAM567890", "AuthKey_ab12CD34ef.p8"};
    EXPECT_EQ(state->credentials.get(), expected);
    EXPECT_EQ(APNs::loadCredentials(), expected);
    const auto stored = keychain.findPassword(APNs::keychainService);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), pem) << "the file's text, untrimmed";
    ASSERT_EQ(toasts.shown.size(), 1u);
    EXPECT_EQ(toasts.shown[0], (ToastContent{"Push key saved", "Stored in your Keychain", "key", false}));

    // Changing the key: the team field starts with the stored team; another file name leaves the
    // key field empty.
    choose(keyFile("push.p8", pushtest::p256KeyPEM()));
    answer(1, "", "");
    importPushKey(*state);
    ASSERT_EQ(port.alerts.size(), 2u);
    EXPECT_EQ(port.alerts[1].fields[0].value, "");
    EXPECT_EQ(port.alerts[1].fields[1].value, "TEAM567890");
    EXPECT_EQ(port.alerts[1].focus, 0u);
    EXPECT_EQ(state->credentials.get(), expected) << "Cancel changes nothing";

    // Both fields filled: the key ID comes first.
    choose(keyFile("AuthKey_ZZ12CD34EF.p8", pushtest::p256KeyPEM()));
    answer(1, "", "");
    importPushKey(*state);
    ASSERT_EQ(port.alerts.size(), 3u);
    EXPECT_EQ(port.alerts[2].focus, 0u);
}

// Choosing a key file named after its key with no key stored, the user types the team ID and saves:
// the key ID from the file's name stays as it was.
TEST_F(KeyImportFixture, TheTeamIDTypedInTheKeyAlertKeepsTheKeyIDFromTheFileName) {
    QtAlertPort qt(keyFile("AuthKey_ab12cd34ef.p8", pushtest::p256KeyPEM()));
    dialogs::ScopedDialogPort scoped(qt);
    std::vector<int> widths;
    QString keyText;
    const bool answered = testsupport::answerModal(
        [&] { importPushKey(*state); },
        [&](QWidget* window) {
            auto* key = window->findChild<QLineEdit*>(QStringLiteral("field0"));
            auto* team = window->findChild<QLineEdit*>(QStringLiteral("field1"));
            QPushButton* save = nullptr;
            for (auto* button : window->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Save Key"))
                    save = button;
            if (key == nullptr || team == nullptr || save == nullptr || !key->isVisible())
                return false;
            widths = {key->width(), team->width()};
            EXPECT_EQ(window->focusWidget(), team) << "the focus is not in the team field";
            QTest::keyClicks(window->focusWidget(), QStringLiteral("team567890"));
            keyText = key->text();
            save->click();
            return true;
        });
    ASSERT_TRUE(answered) << "no alert came up";
    EXPECT_EQ(widths, (std::vector<int>{200, 200}));
    EXPECT_EQ(keyText.toStdString(), "AB12CD34EF");
    EXPECT_EQ(state->credentials.get(),
              (APNs::Credentials{"AB12CD34EF", "TEAM567890", "AuthKey_ab12cd34ef.p8"}));
}

TEST_F(KeyImportFixture, RefusesFilesThatAreNotAPushKey) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"RSA key", pushtest::rsaKeyPEM()},
        {"certificate", pushtest::certificatePEM()},
        {"broken PEM", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        choose(keyFile("AuthKey_AB12CD34EF.p8", text));
        importPushKey(*state);
        ASSERT_FALSE(toasts.shown.empty());
        EXPECT_EQ(toasts.shown.back(),
                  (ToastContent{
                      "That isn’t an APNs key",
                      "Choose the .p8 file you downloaded for a key with Apple Push Notifications service.",
                      "key", true}));
    }
    EXPECT_TRUE(port.alerts.empty()) << "the ID dialog never shows";
    EXPECT_TRUE(keychain.items.empty());

    // A file that isn't UTF-8, or a cancelled chooser: nothing at all.
    const auto count = toasts.shown.size();
    choose(keyFile("AuthKey_AB12CD34EF.p8", std::string("\xff\xfe-----BEGIN", 12)));
    importPushKey(*state);
    port.panelAnswers.push_back(std::nullopt);
    importPushKey(*state);
    EXPECT_EQ(toasts.shown.size(), count);
}

TEST_F(KeyImportFixture, WrongLengthIDsAndARefusedStoreKeepTheOldKey) {
    const auto firstPEM = pushtest::p256KeyPEM();
    APNs::saveKey(firstPEM, {"OLDKEY1234", "OLDTEAM123", "old.p8"});
    state.emplace();
    ASSERT_TRUE(state->credentials.get());

    choose(keyFile("AuthKey_AB12CD34EF.p8", pushtest::p256KeyPEM()));
    answer(0, "AB12CD34EF", "TEAM56789");
    importPushKey(*state);
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Key ID and Team ID have 10 characters each", std::nullopt, "key", true}));

    keychain.refuseAdds = true;
    choose(keyFile("AuthKey_AB12CD34EF.p8", pushtest::p256KeyPEM()));
    answer(0, "AB12CD34EF", "TEAM567890");
    importPushKey(*state);
    EXPECT_EQ(toasts.shown.back(),
              (ToastContent{"Couldn’t save the key", "Couldn’t save the key in the Keychain (-25293).", "key",
                            true}));
    EXPECT_EQ(state->credentials.get()->keyID, "OLDKEY1234");
    EXPECT_EQ(APNs::loadCredentials()->keyID, "OLDKEY1234");
    const auto stored = keychain.findPassword(APNs::keychainService);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), firstPEM);
}
