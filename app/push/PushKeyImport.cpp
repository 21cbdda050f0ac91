/*
 * Runs the import of a push key as a chain of steps, each of which ends it on failure: choose,
 * read, check, ask for the IDs, save, publish. Nothing is stored before the save step, so leaving
 * earlier keeps the previous key and credentials. A cancelled dialog, an unreadable file and one
 * that is not UTF-8 end it silently; a text that is no key, IDs of a wrong length and a failed
 * save each show a toast.
 */
#include "app/push/PushKeyImport.h"

#include <fstream>
#include <sstream>

#include <QList>
#include <QString>

#include "app/commands/Toast.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/PropertyList.h"

namespace {

// Spaces and tabs off both ends (line breaks stay), then upper case.
std::string cleanedID(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // A text of blanks alone has to leave here, since substr() throws when it starts at npos.
    if (first == std::string::npos)
        return {};
    // For " ab1 " first is 1 and the last non-blank is 3, so three characters are kept.
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    return QString::fromStdString(trimmed).toUpper().toStdString();
}

// Counts code points, not bytes: "é" takes two bytes in UTF-8 but counts as one.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(QString::fromStdString(text).toUcs4().size());
}

// Invalid bytes decode to a replacement character, which encodes back to other bytes, so the round
// trip no longer matches.
bool isUTF8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

void importPushKey(DevicePushState& state) {
    auto& port = dialogs::DialogPort::shared();
    dialogs::OpenPanelRequest panel;
    panel.message =
        "Choose your APNs key (AuthKey_XXXXXXXXXX.p8) from Certificates, Identifiers & Profiles › Keys";
    panel.allowedExtensions = {"p8"};
    const auto chosen = port.runOpenPanel(panel);
    if (!chosen || chosen->empty())
        return;
    const auto file = chosen->front();

    const auto contents = platform::readFile(file, platform::maxManifestFileSize);
    if (!contents)
        return;
    const std::string& text = *contents;
    if (!isUTF8(text))
        return;

    try {
        // Parsed only to see whether it throws; the resulting key is dropped.
        APNs::SigningKey::fromPEM(trimmed(text));
    } catch (const APNs::Error&) {
        showToast("That isn’t an APNs key",
                  "Choose the .p8 file you downloaded for a key with Apple Push Notifications service.",
                  "key", true);
        return;
    }

    const auto current = state.credentials.get();
    dialogs::AlertRequest alert;
    alert.message = "Key details";
    alert.informativeText =
        "Find both on developer.apple.com: the Key ID next to the key, the Team ID under Membership.";
    alert.buttons = {"Save Key", "Cancel"};
    dialogs::AlertField keyField{dialogs::AlertField::Kind::text,
                                 "Key ID:", APNs::keyID(file.filename().string()).value_or(""),
                                 "Key ID (10 characters)"};
    dialogs::AlertField teamField{dialogs::AlertField::Kind::text, "Team ID:", current ? current->teamID : "",
                                  "Team ID (10 characters)"};
    keyField.width = teamField.width = 200;
    // A key ID found in the file's name leaves only the team ID to type.
    alert.focus = !keyField.value.empty() && teamField.value.empty() ? 1 : 0;
    alert.fields = {keyField, teamField};
    const auto answer = port.runAlert(alert);
    // Button 0 is "Save Key", the first of alert.buttons, and the values are read in the order of
    // alert.fields.
    if (answer.button != 0 || answer.values.size() != 2)
        return;

    const std::string keyID = cleanedID(answer.values[0]);
    const std::string teamID = cleanedID(answer.values[1]);
    if (characterCount(keyID) != 10 || characterCount(teamID) != 10) {
        showToast("Key ID and Team ID have 10 characters each", std::nullopt, "key", true);
        return;
    }
    const APNs::Credentials credentials{keyID, teamID, file.filename().string()};
    try {
        APNs::saveKey(text, credentials);
    } catch (const APNs::Error& error) {
        showToast("Couldn’t save the key", error.description(), "key", true);
        return;
    }
    // Reached only when saveKey() did not throw, so observers never see credentials whose saving
    // failed.
    state.credentials.set(credentials);
    showToast("Push key saved", std::string("Stored in your Keychain"), "key", false);
}
