/*
 * Puts network plans in force through a macOS system extension and its saved proxy configuration.
 * A plan that changes traffic is encoded, the extension is activated if needed, the plan is saved,
 * and then it goes to a running tunnel as a message or a new tunnel is started. Answers of the
 * system arrive at delegate objects, which turn them into completions that the coroutines await.
 * Calls to the preferences block, so they run as background work, and each wait goes through
 * `owner_` so that it can end with the controller.
 */
#include "app/network/ProxyController.h"

#include <chrono>

#include "platform/system/NoDestructor.h"
#include "platform/tasks/MainThread.h"

using namespace std::chrono_literals;
using netsetup::ProxyConfiguration;
using netsetup::TunnelStatus;

// The delegate of one submitted request: forwards its answers to the controller.
class ProxyController::RequestWaiter final : public netsetup::RequestDelegate {
public:
    explicit RequestWaiter(ProxyController& controller)
        : controller_(controller) {}
    // Awaited by `submit`; settled by `finishActivation`, or by the controller's destructor with
    // Cancelled.
    Completion<Done> done;

    void requestNeedsUserApproval() override {
        // Only the request in `activation_` may change the approval state; a late answer of a
        // replaced or finished request is dropped.
        if (controller_.activation_.get() != this)
            return;
        controller_.awaitingApproval_ = true;
        if (controller_.onApprovalChange)
            controller_.onApprovalChange(true);
    }
    void requestFinished(netsetup::RequestResult result) override {
        // Any result but `completed` means the extension can't be used yet, so the caller gets an
        // error although the request itself didn't fail.
        if (result == netsetup::RequestResult::completed)
            end(nullptr);
        else
            end(std::make_exception_ptr(
                ProxyError::failed("Restart your Mac to finish installing the extension.")));
    }
    void requestFailed(const netsetup::RequestError& error) override {
        // This code keeps its own error type because `resetSetup` must tell it from the others:
        // there it means that nothing is left to remove.
        if (error.code == netsetup::RequestError::extensionNotFound)
            end(std::make_exception_ptr(ExtensionRequestError(error.code, error.description)));
        else
            end(std::make_exception_ptr(
                ProxyError::failed("System extension request failed: " + error.description)));
    }

private:
    // A null `error` stands for success. `finishActivation` empties the slot, so a second answer
    // to the same request fails this check and does nothing.
    void end(std::exception_ptr error) {
        if (controller_.activation_.get() == this)
            controller_.finishActivation(error);
    }
    ProxyController& controller_;
};

// One properties request; the first of its answer and the 3 s time-out wins.
class ProxyController::Probe final : public netsetup::RequestDelegate {
public:
    Completion<bool> answer;
    void foundProperties(const std::vector<netsetup::ExtensionProperties>& properties) override {
        bool enabled = false;
        // Several copies of the extension can be reported. One that is enabled but already
        // uninstalling doesn't count: with that copy and a disabled one, the answer is false.
        for (const auto& copy : properties)
            if (copy.isEnabled && !copy.isUninstalling) {
                enabled = true;
                break;
            }
        answer.resume(enabled);
    }
    // Carries no answer; that comes from `foundProperties`, or from the time-out when no
    // properties arrive.
    void requestFinished(netsetup::RequestResult) override {}
    void requestFailed(const netsetup::RequestError&) override { answer.resume(false); }
};

ProxyController& ProxyController::shared() {
    static platform::NoDestructor<ProxyController> controller(
        netsetup::SystemExtensionManager::shared(), netsetup::ProxyPreferences::shared(),
        netsetup::applicationBundlePath(), netsetup::applicationsRoot());
    return *controller;
}

ProxyController::ProxyController(netsetup::SystemExtensionManager& extensions,
                                 netsetup::ProxyPreferences& preferences, std::string bundlePath,
                                 std::string applicationsRoot)
    : extensions_(extensions)
    , preferences_(preferences)
    , bundlePath_(std::move(bundlePath))
    , applicationsRoot_(std::move(applicationsRoot)) {}

ProxyController::~ProxyController() {
    // The tasks that wait on an answer of the system or on a probe end here, with Cancelled, while
    // every member still exists; nothing that answers later finds them. A sleeping task ends in
    // end() the same way.
    owner_.end();
    const auto cancelled = std::make_exception_ptr(tasks::Cancelled());
    if (auto waiter = std::exchange(activation_, nullptr))
        waiter->done.fail(cancelled);
    if (auto shared = std::exchange(activating_, std::nullopt))
        shared->fail(cancelled);
    for (const auto& probe : std::exchange(liveProbes_, {}))
        probe->answer.fail(cancelled);
}

// The first caller submits the request and later callers wait for its result. Success is
// remembered until `resetSetup`, while a failure is not, so the next call submits a new request.
tasks::Task<> ProxyController::ensureActivated() {
    if (activated_)
        co_return;
    if (!bundlePath_.starts_with(applicationsRoot_))
        throw ProxyError::notInApplications();
    if (activating_) {
        // A copy of the handle, because the first caller empties `activating_` before it answers
        // those who wait.
        auto shared = *activating_;
        co_await owner_.guard(shared);
        co_return;
    }
    Completion<Done> shared;
    // Set before the first suspension, so that a second call made while the user is still being
    // asked joins this request instead of submitting another.
    activating_ = shared;
    try {
        co_await submit(netsetup::RequestKind::activation);
    } catch (const tasks::Cancelled&) {
        // The controller has gone: the callers that share this activation end with it.
        shared.fail(std::current_exception());
        // Unlike the branch below, this one leaves `activating_` alone, since it is a member of a
        // controller that may no longer exist.
        throw;
    } catch (...) {
        activating_.reset();
        shared.fail(std::current_exception());
        throw;
    }
    // The state is settled before the waiting callers are resumed, so one that calls again finds
    // the activation done.
    activated_ = true;
    activating_.reset();
    shared.resume(Done{});
}

tasks::Task<> ProxyController::submit(netsetup::RequestKind kind) {
    auto waiter = std::make_shared<RequestWaiter>(*this);
    // Must come before the submission: the waiter ignores answers while it isn't the one in
    // `activation_`.
    activation_ = waiter;
    extensions_.submit(kind, extensionBundleIdentifier, waiter);
    co_await owner_.guard(waiter->done);
}

// Ends the current request for both outcomes. Listeners are told false even if approval was never
// needed, so they must accept false without an earlier true.
void ProxyController::finishActivation(std::exception_ptr error) {
    awaitingApproval_ = false;
    if (onApprovalChange)
        onApprovalChange(false);
    // Emptied before the waiter is answered, because the resumed coroutine may submit the next
    // request, as `resetSetup` does, and that one must keep its place in the slot.
    auto waiter = std::exchange(activation_, nullptr);
    if (!waiter)
        return;
    if (error)
        waiter->done.fail(error);
    else
        waiter->done.resume(Done{});
}

// False covers more than a disabled extension: a failed request and 3 s without an answer give it
// too.
tasks::Task<bool> ProxyController::isExtensionEnabled() {
    auto probe = std::make_shared<Probe>();
    // Registered so that the destructor can end the wait.
    liveProbes_.insert(probe);
    extensions_.submit(netsetup::RequestKind::properties, extensionBundleIdentifier, probe);
    // The time-out is never cancelled: after an earlier answer it finds nobody to answer.
    tasks::Clock::shared().schedule(3s, [weak = std::weak_ptr<Probe>(probe)] {
        if (auto live = weak.lock())
            live->answer.resume(false);
    });
    const bool enabled = co_await owner_.guard(probe->answer);
    liveProbes_.erase(probe);
    co_return enabled;
}

bool ProxyController::isRunning(TunnelStatus status) {
    return status == TunnelStatus::connecting || status == TunnelStatus::connected ||
           status == TunnelStatus::reasserting;
}

// Turns a plan into the text that is stored and sent, or throws, so no caller gets text that the
// extension couldn't read back.
std::string ProxyController::encodedPlan(const netplan::ThrottlePlan& plan) {
    if (auto refusal = plan.refusal())
        throw ProxyError::failed("The network plan can’t be used: " + *refusal);
    auto text = plan.encode();
    // A plan that doesn't read back as itself would reach the extension as no plan at all.
    if (netplan::ThrottlePlan::decode(text) != plan)
        throw ProxyError::failed("The network plan couldn’t be encoded.");
    return text;
}

// The first saved configuration is the one in use. The lambda captures the preferences and not
// `this`, so work still running when the controller goes doesn't touch it. Load errors reach the
// caller.
tasks::Task<std::optional<ProxyConfiguration>> ProxyController::loadManager() {
    auto& preferences = preferences_;
    auto all = co_await owner_.guard(tasks::background([&preferences] { return preferences.loadAll(); }));
    if (all.empty())
        co_return std::nullopt;
    co_return all.front();
}

tasks::Task<std::optional<ProxyConfiguration>> ProxyController::loadManagerOrNone() {
    try {
        co_return co_await loadManager();
    } catch (const tasks::Cancelled&) {
        // Caught ahead of the general handler so that a cancelled wait is never mistaken for a
        // missing configuration.
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

tasks::Task<bool> ProxyController::hasConfiguration() {
    auto manager = co_await loadManager();
    co_return manager.has_value();
}

tasks::Task<> ProxyController::stopTunnel() {
    const auto manager = co_await loadManagerOrNone();
    if (!manager)
        co_return;
    auto& preferences = preferences_;
    co_await owner_.guard(
        tasks::background([&preferences, id = manager->identifier] { preferences.stopTunnel(id); }));
}

tasks::Task<bool> ProxyController::isTunnelRunning() {
    const auto manager = co_await loadManagerOrNone();
    if (!manager)
        co_return true;
    auto& preferences = preferences_;
    const auto status = co_await owner_.guard(
        tasks::background([&preferences, id = manager->identifier] { return preferences.status(id); }));
    co_return isRunning(status);
}

tasks::Task<> ProxyController::apply(netplan::ThrottlePlan plan) {
    auto& preferences = preferences_;
    // A missing list and an empty list of hosts are the same here. Unthrottled rules with one
    // blocked host are not off and still need the tunnel.
    const bool off = netplan::ThrottlePlan::isPassThrough(plan.rules) &&
                     (!plan.blockedHosts || plan.blockedHosts->empty());
    if (off) {
        // Turning off needs neither activation nor approval, and it leaves the saved configuration
        // in place. With none saved there is nothing to stop.
        auto manager = co_await loadManager();
        if (manager)
            co_await owner_.guard(
                tasks::background([&preferences, id = manager->identifier] { preferences.stopTunnel(id); }));
        co_return;
    }
    // Encoded first, so that an unusable plan fails before the user is asked to approve the
    // extension.
    const auto text = encodedPlan(plan);
    co_await ensureActivated();
    // Load, save, load again, read the status and hand a running extension the plan: one piece of
    // background work, since each step blocks and every return to the main thread in between costs
    // a start of the tunnel its share of a busy machine's time.
    struct Outcome {
        std::string identifier;
        bool delivered = false;
    };
    const auto outcome = co_await owner_.guard(tasks::background([&preferences, text] {
        auto all = preferences.loadAll();
        // An existing configuration is changed rather than joined by a second one; its other
        // protocol settings are kept.
        ProxyConfiguration configuration = all.empty() ? ProxyConfiguration{} : all.front();
        auto protocol = configuration.protocolConfiguration.value_or(netsetup::TunnelProviderProtocol{});
        protocol.providerBundleIdentifier = extensionBundleIdentifier;
        protocol.serverAddress = serverAddress;
        // `currentPlan` reads the plan back under this key, which is how a tunnel's plan is found
        // again at launch.
        protocol.providerConfiguration = {{planKey, text}};
        configuration.protocolConfiguration = protocol;
        configuration.localizedDescription = configurationDescription;
        configuration.isEnabled = true;
        const auto saved = preferences.save(configuration);
        // Loaded again, as the platform wants before the connection is used.
        const auto reloaded = preferences.loadAll();
        // The reloaded identifier is preferred; the one from saving serves only when the list
        // comes back empty.
        Outcome outcome{reloaded.empty() ? saved.identifier : reloaded.front().identifier};
        if (isRunning(preferences.status(outcome.identifier))) {
            // The plan counts as in force only once the running extension took it.
            preferences.sendProviderMessage(outcome.identifier, text);
            outcome.delivered = true;
        }
        return outcome;
    }));
    if (outcome.delivered)
        co_return;
    co_await startTunnel(outcome.identifier);
}

tasks::Task<> ProxyController::startTunnel(std::string identifier) {
    auto& preferences = preferences_;
    // Makes up to eight attempts, 0 to 7, with a second's pause after each failure. If each wait
    // lasts its full 5 s, the error comes after about 48 s. An exception from the start call
    // itself isn't retried and ends the loop.
    for (int attempt = 0;; ++attempt) {
        co_await owner_.guard(
            tasks::background([&preferences, identifier] { preferences.startTunnel(identifier); }));
        if (co_await waitForConnection(identifier, 5s)) {
            co_return;
        }
        co_await owner_.sleep(tasks::Clock::shared(), 1s);
        if (attempt == 7)
            throw ProxyError::failed("The network extension didn’t start. Try again in a moment.");
    }
}

tasks::Task<bool> ProxyController::waitForConnection(std::string identifier, tasks::Duration timeout) {
    auto& preferences = preferences_;
    auto& clock = tasks::Clock::shared();
    const auto start = clock.now();
    auto read = [&preferences, identifier] { return preferences.status(identifier); };
    while (clock.now() - start < timeout) {
        const auto status = co_await owner_.guard(tasks::background(read));
        if (status == TunnelStatus::connected)
            co_return true;
        // Shortly after a start the status can still be the old one, so an ended tunnel counts as
        // failed only after 800 ms: `disconnected` at 400 ms means poll again, at 1 s it returns
        // false.
        if ((status == TunnelStatus::invalid || status == TunnelStatus::disconnected) &&
            clock.now() - start > 800ms)
            co_return false;
        co_await owner_.sleep(clock, 200ms);
    }
    // One last look, for a connection made during the final 200 ms sleep.
    co_return (co_await owner_.guard(tasks::background(read))) == TunnelStatus::connected;
}

tasks::Task<std::optional<netplan::ThrottlePlan>> ProxyController::currentPlan() {
    const auto manager = co_await loadManagerOrNone();
    if (!manager)
        co_return std::nullopt;
    auto& preferences = preferences_;
    const auto id = manager->identifier;
    const auto status =
        co_await owner_.guard(tasks::background([&preferences, id] { return preferences.status(id); }));
    if (!isRunning(status) || !manager->protocolConfiguration)
        co_return std::nullopt;
    const auto& entries = manager->protocolConfiguration->providerConfiguration;
    if (auto entry = entries.find(planKey); entry != entries.end())
        if (auto plan = netplan::ThrottlePlan::decode(entry->second))
            co_return plan;
    // Reached when the tunnel runs but its stored entry is missing or doesn't decode. It is asked
    // to stop, so this query can change the system's state.
    co_await owner_.guard(tasks::background([&preferences, id] { preferences.stopTunnel(id); }));
    co_return std::nullopt;
}

tasks::Task<ProxyController::SetupStatus> ProxyController::setupStatus() {
    const auto manager = co_await loadManagerOrNone();
    SetupStatus status;
    status.extensionApproved = co_await isExtensionEnabled();
    if (manager) {
        status.proxyAllowed = manager->isEnabled;
        auto& preferences = preferences_;
        const auto id = manager->identifier;
        // Stricter than `isRunning`: a tunnel that is still connecting is reported as not running.
        status.proxyRunning = (co_await owner_.guard(tasks::background([&preferences, id] {
                                  return preferences.status(id);
                              }))) == TunnelStatus::connected;
    }
    co_return status;
}

// Removes every saved configuration, then the extension. An error on the way ends the reset there,
// and the steps already done stay done.
tasks::Task<> ProxyController::resetSetup() {
    auto& preferences = preferences_;
    auto all = co_await owner_.guard(tasks::background([&preferences] { return preferences.loadAll(); }));
    for (const auto& configuration : all) {
        const auto id = configuration.identifier;
        co_await owner_.guard(tasks::background([&preferences, id] {
            preferences.stopTunnel(id);
            preferences.remove(id);
        }));
    }
    // Calls `submit` directly, since `ensureActivated` would return at once when `activated_` is
    // set. The activation has to finish before the deactivation below is submitted, as both use
    // the same slot.
    if (co_await isExtensionEnabled())
        co_await submit(netsetup::RequestKind::activation);
    try {
        co_await submit(netsetup::RequestKind::deactivation);
    } catch (const ExtensionRequestError& error) {
        // An extension that isn't found is already gone, which counts as success.
        if (error.code != netsetup::RequestError::extensionNotFound)
            throw;
    }
    // Makes the next plan that needs the tunnel request activation again.
    activated_ = false;
}
