/*
 * Holds the network profile chosen per simulator app and the blocked hosts, and puts both in force
 * as one plan through the proxy. Each user change builds a complete next state and passes it to
 * update, which leaves it in pending for a single worker task. A request reaches choice and
 * hostRules only in commit, after the proxy has taken the plan; without a proxy configuration the
 * setup guide calls commit later. Changed install folders and a stopped tunnel go through the same
 * worker, by way of needsResync and restartTunnel_. Tasks and callbacks are tied to owner_, so
 * they end with the model.
 */
#include "app/network/NetworkModel.h"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <set>
#include <syslog.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/network/ProxyController.h"
#include "app/network/SetupGuide.h"
#include "netplan/HostName.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/Defaults.h"
#include "platform/system/NoDestructor.h"
#include "platform/tasks/MainThread.h"

using netplan::NetworkProfile;
using netplan::ThrottlePlan;
using nlohmann::json;

namespace {

NetworkProfile unlimited() {
    return *NetworkProfile::profile("unlimited");
}

std::optional<std::string> storedText(const char* key) {
    auto data = platform::Defaults::shared().dataValue(key);
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

void store(const char* key, const std::string& text) {
    if (text.empty()) {
        platform::Defaults::shared().remove(key);
        return;
    }
    platform::Defaults::shared().set(key, platform::PlistValue(platform::Data(text.begin(), text.end())));
}

// The network log: the unified log's stand-in is syslog, with the category in brackets.
void logFailure(const std::string& description) {
    openlog("com.corvantel.Tidewright", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "[network] Applying network choice failed: %s", description.c_str());
}

} // namespace

NetworkModel& NetworkModel::shared() {
    // Never destroyed: the quit path ends its work (endWork()) while the clock and the proxy
    // controller it waits on are still in use.
    static platform::NoDestructor<NetworkModel> model(SimulatorApps::shared(), ProxyController::shared(),
                                                      SetupGuide::shared(), &dialogs::DialogPort::shared());
    return *model;
}

NetworkModel::NetworkModel(SimulatorApps& apps, ProxyControl& proxy, SetupGuide& guide,
                           dialogs::DialogPort* dialogs)
    : apps_(apps)
    , proxy_(proxy)
    , guide_(guide)
    , dialogs_(dialogs) {
    // The proxy is not owned here and may outlive the model; a guarded callback does nothing once
    // the model is gone.
    proxy_.onApprovalChange = owner_.guarded([this](bool waiting) { awaitingApproval.set(waiting); });
    tasks::postToMain(owner_.guarded([this] { observeInstalls(); }));
    Rules rules;
    if (auto text = storedText("hostRules"))
        rules = decodeRules(*text);
    // No host counts as blocked until restoreFromRunningPlan finds a running plan and enables the
    // hosts that plan blocks.
    for (auto& rule : rules)
        rule.enabled = false;
    hostRules.set(rules);
    auto restore = restoreFromRunningPlan();
    owner_.hold(restore);
}

// ---- Effective state and requests ----

bool NetworkModel::guideIsLive() const {
    return guide_.mode.get() == SetupGuide::Mode::live && guide_.isWindowVisible();
}

// The newest request wins: waiting, then being applied, then shown in a live guide, then in force.
// Each change builds on this, so setting app A and then app B in one go keeps both. A guide whose
// window has closed no longer counts.
NetworkModel::Choice NetworkModel::effectiveChoice() const {
    if (const auto& p = pending.get())
        return p->choice;
    if (const auto& f = inFlight.get())
        return f->choice;
    if (const auto& g = guideTarget.get(); g && guideIsLive())
        return g->choice;
    return choice.get();
}

// Must use the same order as effectiveChoice, or a change could combine the profiles of one state
// with the hosts of another.
NetworkModel::Rules NetworkModel::effectiveHostRules() const {
    if (const auto& p = pending.get())
        return p->rules;
    if (const auto& f = inFlight.get())
        return f->rules;
    if (const auto& g = guideTarget.get(); g && guideIsLive())
        return g->rules;
    return hostRules.get();
}

namespace {
// An app without an entry, or with a profile id that is no longer known, counts as unlimited.
NetworkProfile lookUp(const NetworkModel::Choice& choice, const std::string& id) {
    if (auto entry = choice.find(id); entry != choice.end())
        if (auto found = NetworkProfile::profile(entry->second.profileID))
            return *found;
    return unlimited();
}
} // namespace

NetworkProfile NetworkModel::profile(const SimulatorApp& app) const {
    return lookUp(choice.get(), app.id);
}

// What the user last asked for, which may not be in force yet; profile() gives what is.
NetworkProfile NetworkModel::requestedProfile(const SimulatorApp& app) const {
    return lookUp(effectiveChoice(), app.id);
}

void NetworkModel::setProfile(const NetworkProfile& chosen, const SimulatorApp& app) {
    auto next = effectiveChoice();
    // Unlimited is stored as no entry, so setting a profile and taking it back compares equal to
    // never having set one.
    if (chosen.id == "unlimited")
        next.erase(app.id);
    else
        next[app.id] = AppNetwork{app, chosen.id};
    update(std::move(next), effectiveHostRules(), chosen);
}

// A host that isn't listed changes nothing, and update then returns early.
void NetworkModel::toggleHost(const std::string& host) {
    auto rules = effectiveHostRules();
    for (auto& rule : rules)
        if (rule.host == host)
            rule.enabled = !rule.enabled;
    update(effectiveChoice(), std::move(rules), unlimited());
}

// Returns false only for text that doesn't normalize to a host. Adding a listed host again moves
// it to the end and enables it, so there are no duplicates.
bool NetworkModel::addHost(const std::string& text) {
    const auto host = netplan::normalizedHost(text);
    if (!host)
        return false;
    Rules rules;
    for (const auto& rule : effectiveHostRules())
        if (rule.host != *host)
            rules.push_back(rule);
    rules.push_back({*host, true});
    update(effectiveChoice(), std::move(rules), unlimited());
    return true;
}

void NetworkModel::removeHost(const std::string& host) {
    Rules rules;
    for (const auto& rule : effectiveHostRules())
        if (rule.host != host)
            rules.push_back(rule);
    update(effectiveChoice(), std::move(rules), unlimited());
}

// The name recorded is that of the folder around the bundle: /x/ABC/My.app gives "ABC".
NetworkModel::Folders NetworkModel::installFolders() const {
    Folders folders;
    for (const auto& app : apps_.apps.get()) {
        std::vector<std::string> names;
        for (const auto& install : app.installs)
            names.push_back(install.bundle.parent_path().filename().string());
        folders[app.id] = std::move(names);
    }
    return folders;
}

// Reads no model state, so callers can plan for a requested state as well as the current one.
// Entries with an unknown profile are left out, and an app not in folders gets an empty folder
// list.
ThrottlePlan NetworkModel::makePlan(const Choice& choice, const Rules& hostRules, const Folders& folders) {
    ThrottlePlan plan;
    for (const auto& [id, entry] : choice) {
        auto found = NetworkProfile::profile(entry.profileID);
        if (!found)
            continue;
        ThrottlePlan::Rule rule;
        rule.appBundle = entry.app.bundleFolder;
        auto listed = folders.find(entry.app.id);
        rule.installFolders = listed == folders.end() ? std::vector<std::string>{} : listed->second;
        rule.profileID = found->id;
        rule.phases = found->phases;
        plan.rules.push_back(std::move(rule));
    }
    plan.blockedHosts = std::vector<std::string>{};
    for (const auto& rule : hostRules)
        if (rule.enabled)
            plan.blockedHosts->push_back(rule.host);
    return plan;
}

bool NetworkModel::isOff(const ThrottlePlan& plan) {
    return ThrottlePlan::isPassThrough(plan.rules) && (!plan.blockedHosts || plan.blockedHosts->empty());
}

// Judges the state in force, not a pending request.
bool NetworkModel::isActive() const {
    return !isOff(makePlan(choice.get(), hostRules.get(), installFolders()));
}

std::string NetworkModel::summary() const {
    // The set sorts the names and drops duplicates, so two apps on the same profile show it once.
    std::set<std::string> names;
    for (const auto& [id, entry] : choice.get())
        if (auto found = NetworkProfile::profile(entry.profileID); found && found->id != "unlimited")
            names.insert(found->name);
    std::string profiles;
    for (const auto& name : names)
        profiles += (profiles.empty() ? "" : ", ") + name;
    const auto blocked = std::count_if(hostRules.get().begin(), hostRules.get().end(),
                                       [](const HostRule& rule) { return rule.enabled; });
    std::string hosts;
    if (blocked != 0)
        hosts = std::to_string(blocked) + " blocked host" + (blocked == 1 ? "" : "s");
    if (!profiles.empty() && !hosts.empty())
        return profiles + " · " + hosts;
    // At most one of the two is non-empty here, so no separator is needed; with nothing in force
    // the result is empty.
    return profiles + hosts;
}

// ---- Stored forms ----

std::string NetworkModel::encodeChoice(const Choice& choice) {
    json object = json::object();
    for (const auto& [id, entry] : choice)
        object[id] = {{"app", entry.app}, {"profileID", entry.profileID}};
    return object.dump();
}

std::string NetworkModel::encodeRules(const Rules& rules) {
    json array = json::array();
    for (const auto& rule : rules)
        array.push_back({{"host", rule.host}, {"enabled", rule.enabled}});
    return array.dump();
}

// Must match the keys encodeChoice writes. One malformed entry discards the whole text and gives
// an empty choice.
NetworkModel::Choice NetworkModel::decodeChoice(const std::string& text) {
    try {
        const auto object = json::parse(text);
        Choice choice;
        for (const auto& [id, value] : object.items())
            choice[id] =
                AppNetwork{value.at("app").get<SimulatorApp>(), value.at("profileID").get<std::string>()};
        return choice;
    } catch (const std::exception&) {
        return {};
    }
}

NetworkModel::Rules NetworkModel::decodeRules(const std::string& text) {
    try {
        const auto array = json::parse(text);
        if (!array.is_array())
            return {};
        Rules rules;
        for (const auto& value : array)
            rules.push_back({value.at("host").get<std::string>(), value.at("enabled").get<bool>()});
        return rules;
    } catch (const std::exception&) {
        return {};
    }
}

// ---- The worker ----

void NetworkModel::update(Choice next, Rules rules, NetworkProfile forGuide) {
    // Compared with the requested state, not the one in force, so repeating a request that is
    // still under way starts nothing.
    if (next == effectiveChoice() && rules == effectiveHostRules())
        return;
    // This may replace a waiting change. Nothing is lost, because the callers built the new state
    // on top of it.
    pending.set(Pending{std::move(next), std::move(rules), std::move(forGuide)});
    startWorker();
}

namespace {
// Resumes the awaiting task on a later turn of the main loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        tasks::postToMain([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
} // namespace

// Takes work in a fixed order, the user's change, then a tunnel restart, then a resync, and looks
// again after each. It ends only when all three are empty, with no suspension between that test
// and finishWorker, so a request can't fall between them.
tasks::Task<> NetworkModel::runWorker() {
    // The worker starts after its caller has returned, as a task of its own, so that requests
    // made in one go are taken as one change.
    co_await owner_.guard(NextTurn{});
    while (true) {
        if (!pending.get() && !needsResync && !restartTunnel_) {
            finishWorker();
            co_return;
        }
        if (auto change = pending.get()) {
            // Both are set without a suspension in between, so other main-loop work sees the
            // change as pending or in flight. A request made during the apply lands in pending
            // again and is taken on the next pass.
            pending.set(std::nullopt);
            inFlight.set(Change{change->choice, change->rules});
            co_await owner_.guard(applyPending(*change));
            inFlight.set(std::nullopt);
            continue;
        }
        if (std::exchange(restartTunnel_, false)) {
            // The tunnel ended under a plan in force: started again with that plan. A failure is
            // dropped; the watch looks again a second later.
            auto plan = makePlan(choice.get(), hostRules.get(), installFolders());
            if (isOff(plan))
                continue;
            try {
                co_await owner_.guard(proxy_.apply(plan));
            } catch (const tasks::Cancelled&) {
                // Caught ahead of the general handler, so a cancellation ends the worker instead
                // of passing for a failed apply.
                throw;
            } catch (const std::exception&) {
            }
            continue;
        }
        // Cleared before the apply, so a failure doesn't make this loop retry at once.
        needsResync = false;
        auto plan = makePlan(choice.get(), hostRules.get(), installFolders());
        if (isOff(plan))
            continue;
        try {
            co_await owner_.guard(proxy_.apply(plan));
        } catch (const tasks::Cancelled&) {
            throw;
        } catch (const std::exception&) {
            // The plan is not in force: the folders count as unsent, so the next install-folder
            // check sends it again (not the one right after this worker, which would retry at once).
            lastInstalls = installsBeforeResync_;
            skipNextCheck_ = true;
        }
    }
}

void NetworkModel::startWorker() {
    // A running worker finds new work by itself, so a second one is never started.
    if (workerRunning_)
        return;
    // Set before the task starts: it may run to its end before it first suspends.
    workerRunning_ = true;
    auto worker = runWorker();
    owner_.hold(worker);
}

void NetworkModel::finishWorker() {
    // Must come first: resyncIfNeeded returns at once while a worker is running. The check below
    // then catches install folders that changed during the work.
    workerRunning_ = false;
    inFlight.set(std::nullopt);
    if (std::exchange(skipNextCheck_, false))
        return;
    resyncIfNeeded(installFolders());
}

// Takes one of three ways: a plan that turns everything off is committed directly, any other is
// committed if the proxy has a configuration, and otherwise the setup guide gets it. Failures of
// the direct commits are shown to the user here.
tasks::Task<> NetworkModel::applyPending(Pending change) {
    const auto plan = makePlan(change.choice, change.rules, installFolders());
    // Turning everything off leaves the guide nothing to set up. If a first profile is chosen and
    // taken back while the guide is open, this closes it, and the comparison below returns without
    // touching the proxy.
    if (isOff(plan) && guideIsLive()) {
        guide_.closeWindow();
        guideTarget.set(std::nullopt);
    }
    if (change.choice == choice.get() && change.rules == hostRules.get())
        co_return;
    if (isOff(plan)) {
        try {
            co_await commit(change.choice, change.rules);
        } catch (const tasks::Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            reportFailure(error.what());
        }
        co_return;
    }
    // A question that fails counts as no configuration, so it leads to the guide and not to an
    // error.
    bool configured = false;
    try {
        configured = co_await owner_.guard(proxy_.hasConfiguration());
    } catch (const tasks::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        configured = false;
    }
    if (configured) {
        try {
            co_await commit(change.choice, change.rules);
        } catch (const tasks::Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            reportFailure(error.what());
        }
        co_return;
    }
    // Set before the guide is shown, so the request stays visible in effectiveChoice once the
    // worker moves on. The worker doesn't wait for the guide, which commits through the callback.
    guideTarget.set(Change{change.choice, change.rules});
    guide_.present(change.profile, [this, choice = change.choice, rules = change.rules] {
        return commitFromGuide(choice, rules);
    });
}

tasks::Task<> NetworkModel::commit(Choice next, Rules rules) {
    // The worker's and the guide's commits take turns, so the applied state is always the state
    // of the last plan the controller saved.
    while (committing_)
        co_await owner_.sleep(tasks::Clock::shared(), std::chrono::milliseconds(20));
    // Nothing suspends between the end of the loop and this line, so only one waiting commit gets
    // through.
    committing_ = true;
    // Ends the turn on every way out. A commit cancelled with its model unwinds once its apply
    // ends, after the model has gone: then there is no turn left to end.
    struct Release {
        std::function<void()> end;
        ~Release() { end(); }
    } release{owner_.guarded([this] { committing_ = false; })};
    isBusy.set(true);
    lastError.set(std::nullopt);
    // Planned only once the turn has come, so it uses the install folders of that moment.
    const auto plan = makePlan(next, rules, installFolders());
    try {
        co_await owner_.guard(proxy_.apply(plan));
    } catch (const tasks::Cancelled&) {
        // No member may be touched on this path, since the model may already be gone.
        throw;
    } catch (const std::exception& error) {
        lastError.set(std::string(error.what()));
        isBusy.set(false);
        // The state in force and the stored one are unchanged. The error goes on to the caller,
        // applyPending or the guide.
        throw;
    }
    // Reached only after the proxy has taken the plan. The stored copies let
    // restoreFromRunningPlan rebuild this state at a later start.
    choice.set(next);
    hostRules.set(rules);
    store("appProfiles", encodeChoice(next));
    store("hostRules", encodeRules(rules));
    isBusy.set(false);
    watchTunnel();
}

void NetworkModel::watchTunnel() {
    // One watch is enough, and none is needed while nothing is in force or the model is shutting
    // down.
    if (watchingTunnel_ || shuttingDown_ || !isActive())
        return;
    watchingTunnel_ = true;
    auto watch = tunnelWatch();
    owner_.hold(watch);
}

tasks::Task<> NetworkModel::tunnelWatch() {
    // Only a cancellation (the model going) leaves the loop other than at its end; the frame may
    // then unwind after the model is gone, so nothing of the model is touched on the way out.
    while (!shuttingDown_ && isActive()) {
        co_await owner_.sleep(tasks::Clock::shared(), std::chrono::seconds(1));
        // The user's changes and resyncs go first; they put a plan in force themselves.
        auto busy = [this] { return workerRunning_ || isBusy.get() || pending.get().has_value(); };
        if (shuttingDown_ || !isActive() || busy())
            continue;
        const bool running = co_await owner_.guard(proxy_.isTunnelRunning());
        // Everything is tested again because a change or a shutdown may have come in while the
        // proxy was answering.
        if (running || shuttingDown_ || !isActive() || busy())
            continue;
        // The worker does the restart, so it takes its turn with the user's changes.
        restartTunnel_ = true;
        startWorker();
    }
    // Lets a later commit start a new watch once a plan is in force again.
    watchingTunnel_ = false;
}

tasks::Task<> NetworkModel::commitFromGuide(Choice next, Rules rules) {
    co_await commit(next, rules);
    // Cleared only if it is still this request; a newer one may have replaced it during the
    // commit. After a failed commit this isn't reached, so the target stays for another try.
    if (const auto& target = guideTarget.get(); target && target->choice == next && target->rules == rules)
        guideTarget.set(std::nullopt);
}

void NetworkModel::reportFailure(const std::string& description) {
    logFailure(description);
    // Without a dialog port the failure is only logged.
    if (!dialogs_)
        return;
    dialogs::AlertRequest alert;
    alert.message = "Couldn’t change the simulator network";
    alert.informativeText = description;
    dialogs_->runAlert(alert);
}

void NetworkModel::observeInstalls() {
    Folders folders;
    // An observation fires once, so each change posts a new round that reads the folders and
    // registers again.
    tasks::observeOnce([&] { folders = installFolders(); }, owner_.guarded([this] {
        tasks::postToMain(owner_.guarded([this] { observeInstalls(); }));
    }));
    resyncIfNeeded(folders);
}

void NetworkModel::resyncIfNeeded(const Folders& folders) {
    if (folders == lastInstalls)
        return;
    // Returns without recording the folders, so the difference is still there for the check that
    // finishWorker makes.
    if (pending.get() || workerRunning_ || isBusy.get())
        return;
    // Kept so the worker can put it back if the resync fails.
    installsBeforeResync_ = lastInstalls;
    lastInstalls = folders;
    // With nothing in force the folders are only noted, since a later commit reads them afresh.
    if (!isActive())
        return;
    needsResync = true;
    startWorker();
}

// Picks up a plan that is already running when the model is created. Without one the stored
// profiles are not loaded, and the choice stays empty.
tasks::Task<> NetworkModel::restoreFromRunningPlan() {
    auto running = co_await owner_.guard(proxy_.currentPlan());
    if (!running)
        co_return;
    Choice restored;
    if (auto text = storedText("appProfiles"))
        restored = decodeChoice(*text);
    choice.set(restored);
    std::set<std::string> blocked;
    if (running->blockedHosts)
        blocked.insert(running->blockedHosts->begin(), running->blockedHosts->end());
    auto rules = hostRules.get();
    // Whether a host is enabled comes from the running plan, not from the stored flag.
    for (auto& rule : rules)
        rule.enabled = blocked.contains(rule.host);
    hostRules.set(rules);
    // Makes any installed app count as a change, so the running plan is sent again with the
    // current folders.
    lastInstalls.clear();
    resyncIfNeeded(installFolders());
    watchTunnel();
}

void NetworkModel::endWork() {
    shuttingDown_ = true;
    // A change waiting on the proxy question would hold the quit until the question's time runs
    // out, and the question would outlive the application.
    proxy_.withdrawQuestion();
    // Ends the held tasks and guarded callbacks, so it comes after the flag and the withdrawal,
    // which need the model still at work.
    owner_.end();
}

tasks::Task<> NetworkModel::shutdown() {
    // The tunnel stops for good: the watch must not start it again.
    shuttingDown_ = true;
    // tunnelWatch tests the flag after each wait, so even a check already under way won't ask for
    // a restart.
    co_await owner_.guard(proxy_.stopTunnel());
}
