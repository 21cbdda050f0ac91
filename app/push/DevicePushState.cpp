/*
 * Drives the window that sends a push to a physical device: it loads the device's apps, restores
 * what was saved for the chosen app, and sends through APNs. Choosing an app, by loadApps() or
 * from outside, sets appID, whose subscription fills in that app's token and environment. send()
 * stores those values again for next time. Both coroutines do their slow work in the background
 * and resume here to update the observable fields.
 */
#include "app/push/DevicePushState.h"

#include <chrono>

#include "app/commands/SimulatorActions.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "app/push/APNsTransport.h"
#include "app/push/PushTemplates.h"
#include "platform/tasks/MainThread.h"

DevicePushState::DevicePushState()
    : payload(pushTemplates().front().payload)
    , credentials(APNs::loadCredentials()) {
    appIDSubscription_ = appID.subscribe([this] { loadPerAppValues(); });
}

void DevicePushState::loadPerAppValues() {
    const auto id = appID.get();
    // The new id is recorded before the early return, so clearing the selection counts as a
    // change: going from A to none and back to A reloads A's saved values. A repeat of the same id
    // leaves a typed token alone.
    const auto previous = std::exchange(previousAppID_, id);
    if (!id || id == previous)
        return;
    token.set(defaults().stringValue("apns.token." + *id).value_or(""));
    environment.set(
        APNs::environmentFromRawValue(defaults().stringValue("apns.environment." + *id).value_or("")));
}

std::optional<DeviceApp> DevicePushState::selectedApp() const {
    const auto& id = appID.get();
    if (!id)
        return std::nullopt;
    for (const auto& app : apps.get())
        if (app.id == *id)
            return app;
    return std::nullopt;
}

std::optional<std::string> DevicePushState::tokenProblem() const {
    const auto normalized = APNs::normalizedToken(token.get());
    if (normalized.empty())
        return "Paste the app’s device token";
    if (!APNs::isValidToken(normalized))
        return "Device tokens are at least 64 hex characters";
    return std::nullopt;
}

bool DevicePushState::canSend() const {
    return !SimulatorActions::validatePayload(payload.get()) && !tokenProblem() && selectedApp() &&
           credentials.get() && !isSending.get();
}

tasks::Task<> DevicePushState::loadApps(PhysicalDevice target) {
    isLoadingApps.set(true);
    // Each load takes a number. If load 1 finishes after load 2 has begun, it finds loads_ at 2
    // and leaves, and isLoadingApps stays true until load 2 ends.
    const auto load = ++loads_;
    // The background work gets copies of the lister and the id, so it doesn't touch this object
    // from another thread.
    auto lister = appLister;
    const std::string id = target.id;
    auto list = co_await owner_.guard(tasks::background([lister, id] { return lister(id); }));
    // A newer load has begun (the window was shown for another device): its list wins.
    if (load != loads_)
        co_return;
    // Set before appID, so that whoever reacts to the new id finds its app through selectedApp().
    apps.set(list);
    isLoadingApps.set(false);
    std::optional<std::string> chosen;
    const auto has = [&](const std::string& appId) {
        for (const auto& app : list)
            if (app.id == appId)
                return true;
        return false;
    };
    // The current choice is kept if the new list has it, then comes the app last sent to, then the
    // first one. An empty list clears the selection.
    if (appID.get() && has(*appID.get()))
        chosen = appID.get();
    else if (const auto last = defaults().stringValue("apns.lastApp"); last && has(*last))
        chosen = last;
    else if (!list.empty())
        chosen = list.front().id;
    appID.set(chosen);
}

tasks::Task<> DevicePushState::send() {
    const auto app = selectedApp();
    const auto keyCredentials = credentials.get();
    const auto target = device.get();
    if (!app || !keyCredentials || !target)
        co_return;
    // Everything the push needs is copied before the wait, so edits made meanwhile affect neither
    // the request nor the toast.
    const std::string payloadText = payload.get();
    const std::string tokenText = token.get();
    const APNs::Environment chosenEnvironment = environment.get();
    // Saved before the attempt, so the values are remembered even when the push fails.
    defaults().set("apns.token." + app->id, platform::PlistValue(tokenText));
    defaults().set("apns.environment." + app->id, platform::PlistValue(APNs::rawValue(chosenEnvironment)));
    defaults().set("apns.lastApp", platform::PlistValue(app->id));
    isSending.set(true);
    try {
        const auto key = APNs::loadSigningKey();
        const auto jwt = APNs::cachedProviderToken(*keyCredentials, key, std::chrono::system_clock::now());
        const auto request = APNs::makeRequest(payloadText, tokenText, app->id, chosenEnvironment, jwt);
        // No request could be built, so nothing is sent; status 0 marks a local failure, shown
        // through the same toast as a rejection by the service.
        if (!request)
            throw APNs::Failure(0, "BadDeviceToken");
        const auto response = co_await owner_.guard(
            tasks::background([request = *request] { return APNsTransport::send(request); }));
        if (response.status != 200) {
            // The status text stands in when the body gives no reason. Parsing with exceptions off
            // turns a cut or non-JSON body into a value that is not an object, so the text is
            // kept.
            std::string reason = APNs::localizedStatusText(response.status);
            const auto body = nlohmann::json::parse(response.body, nullptr, false);
            if (body.is_object() && body.contains("reason") && body["reason"].is_string())
                reason = body["reason"].get<std::string>();
            throw APNs::Failure(response.status, reason);
        }
        showToast("Push sent", app->name + " on " + target->name, "bell.badge", false);
    } catch (const tasks::Cancelled&) {
        // Must come before the std::exception handler: a cancelled send shows no toast and leaves
        // without touching isSending.
        throw;
    } catch (const APNs::Failure& failure) {
        showToast("APNs rejected the push: " + failure.reason, APNs::message(failure.reason), "bell.slash",
                  true);
    } catch (const APNs::Error& error) {
        showToast("Couldn’t send the push", error.description(), "bell.slash", true);
    } catch (const std::exception& error) {
        showToast("Couldn’t send the push", std::string(error.what()), "bell.slash", true);
    }
    isSending.set(false);
}

void DevicePushState::removeKey() {
    APNs::removeKey();
    // Publishing the empty value makes canSend() false at once.
    credentials.set(std::nullopt);
}
