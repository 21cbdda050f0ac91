/*
 * Turns the state of the device push window into the texts, symbols and flags it shows, as one
 * snapshot of the values at the time of the call. Nothing here subscribes to the state or writes
 * to it, so a change shows only once make() is called again. The token snippet depends on no
 * state.
 */
#include "app/push/DevicePushViewModel.h"

#include "app/commands/SimulatorActions.h"

DevicePushViewModel DevicePushViewModel::make(const DevicePushState& state) {
    DevicePushViewModel model;
    const auto& credentials = state.credentials.get();
    model.hasKey = credentials.has_value();
    if (credentials) {
        model.keyTitle = "Key " + credentials->keyID + " · Team " + credentials->teamID;
        model.keyDetail = credentials->fileName + ", stored in your Keychain";
        model.keyButton = "Change…";
        model.showsRemove = true;
    } else {
        model.keyTitle = "Add your APNs key";
        model.keyDetail =
            "Real devices only receive pushes through Apple’s push service, signed with your team’s .p8 key.";
        model.keyButton = "Add Key…";
    }
    for (const auto& app : state.apps.get())
        model.appItems.emplace_back(app.id, app.name);
    model.selectedAppID = state.appID.get();
    model.appPickerEnabled = !state.apps.get().empty();
    model.showsLoading = state.isLoadingApps.get();
    model.tokenProblem = state.tokenProblem();
    model.payloadProblem = SimulatorActions::validatePayload(state.payload.get());
    // Text and symbol both follow from payloadProblem, so they cannot disagree: a problem is its
    // own text.
    model.validationText = model.payloadProblem.value_or("Valid payload");
    model.validationSymbol = model.payloadProblem ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
    model.showsSending = state.isSending.get();
    model.sendEnabled = state.canSend();
    return model;
}

// The 17 spaces match the length of "func application(", so the second parameter lines up under
// the first.
std::string TokenHelp::snippet() {
    return "func application(_ application: UIApplication,\n" + std::string(17, ' ') +
           "didRegisterForRemoteNotificationsWithDeviceToken deviceToken: Data) {\n" + std::string(4, ' ') +
           "print(\"APNs token:\", deviceToken.map { String(format: \"%02x\", $0) }.joined())\n}";
}
