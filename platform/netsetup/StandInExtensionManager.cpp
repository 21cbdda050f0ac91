/*
 * Plays the system's part in extension requests, using a state shared through the standin
 * functions instead of a real installation. submit() posts each request to the main thread, so the
 * delegate is never called from inside it. Activation repeats pollActivation() until the state
 * gives an outcome or the delegate is gone; deactivation and properties answer in one step.
 * Delegates are held weakly, so a request doesn't keep its owner alive.
 */
#include "platform/netsetup/StandInExtensionManager.h"

#include <chrono>

#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/StandInWindows.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

using nlohmann::json;

namespace netsetup {

namespace {

using Delegate = std::weak_ptr<RequestDelegate>;

void finish(const Delegate& weak, RequestResult result) {
    // The locked pointer keeps the delegate alive for the length of the call; if it is already
    // gone, the result is dropped.
    if (auto delegate = weak.lock())
        delegate->requestFinished(result);
}
void fail(const Delegate& weak, RequestError error) {
    if (auto delegate = weak.lock())
        delegate->requestFailed(error);
}

void pollActivation(Delegate delegate, bool askedUser) {
    int verdict = 0;
    try {
        // The update yields the verdict: 1 enabled, 2 reboot needed, 3 not found, 0 still waiting.
        // The delegate is called only after the update has returned.
        verdict = standin::update<json>([](json& state) -> json {
                      const auto answer = state.value("nextAnswer", "");
                      if (answer == "reboot") {
                          // A prepared answer is cleared as it is used, so it decides one request
                          // only. It is tested before the enabled state and wins over it.
                          state["nextAnswer"] = "";
                          return 2;
                      }
                      if (answer == "notFound") {
                          state["nextAnswer"] = "";
                          return 3;
                      }
                      if (state.value("extension", "absent") == "enabled")
                          return 1;
                      state["extension"] = "awaitingApproval";
                      return 0;
                  }).get<int>();
    } catch (const std::exception&) {
        fail(delegate, {1, "The system extension state can’t be read."});
        return;
    }
    switch (verdict) {
    case 1:
        finish(delegate, RequestResult::completed);
        return;
    case 2:
        finish(delegate, RequestResult::willCompleteAfterReboot);
        return;
    case 3:
        fail(delegate, {RequestError::extensionNotFound, "The extension wasn’t found in the application."});
        return;
    default:
        break;
    }
    // The flag travels from poll to poll, so approval is requested and the window shown once per
    // request, not every 100 milliseconds.
    if (!askedUser) {
        askedUser = true;
        if (auto live = delegate.lock()) {
            live->requestNeedsUserApproval();
            // The system shows where the user allows the extension.
            standin::showSystemSettings();
        }
    }
    // Nobody is left to tell, so polling ends here; otherwise an unanswered request would go on
    // forever.
    if (delegate.expired())
        return;
    tasks::Clock::shared().schedule(std::chrono::milliseconds(100),
                                    [delegate, askedUser] { pollActivation(delegate, askedUser); });
}

} // namespace

void StandInExtensionManager::submit(RequestKind kind, const std::string&,
                                     std::weak_ptr<RequestDelegate> delegate) {
    switch (kind) {
    case RequestKind::activation:
        tasks::postToMain([delegate] { pollActivation(delegate, false); });
        return;
    case RequestKind::deactivation:
        tasks::postToMain([delegate] {
            bool found = false;
            try {
                found = standin::update<bool>([](json& state) {
                    // Read before the state is overwritten, because the answer depends on what was
                    // there. An extension still awaiting approval counts as present, while a
                    // second deactivation in a row reports that none is installed.
                    const bool present = state.value("extension", "absent") != "absent";
                    state["extension"] = "absent";
                    return present;
                });
            } catch (const std::exception&) {
                fail(delegate, {1, "The system extension state can’t be read."});
                return;
            }
            if (found)
                finish(delegate, RequestResult::completed);
            else
                fail(delegate, {RequestError::extensionNotFound, "The extension isn’t installed."});
        });
        return;
    case RequestKind::properties:
        tasks::postToMain([delegate] {
            const auto extension = standin::read().value("extension", "absent");
            std::vector<ExtensionProperties> properties;
            // An extension awaiting approval is listed as not enabled. An absent one gives an
            // empty list, and the request still completes successfully.
            if (extension != "absent")
                properties.push_back({extension == "enabled", false});
            if (auto live = delegate.lock()) {
                live->foundProperties(properties);
                live->requestFinished(RequestResult::completed);
            }
        });
        return;
    }
}

} // namespace netsetup
