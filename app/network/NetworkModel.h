#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/SimulatorApps.h"
#include "app/network/ProxyControl.h"
#include "netplan/NetworkProfile.h"
#include "netplan/ThrottlePlan.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class SetupGuide;

namespace dialogs {
class DialogPort;
}

// The application's one record of which profile each simulator app gets and which hosts are
// blocked, and the single worker that applies requested changes through the proxy controller.
// The applied state (`choice`, `hostRules`) changes only when the controller accepted a plan built
// from it, or when a running plan is re-adopted at launch. Main thread only.
class NetworkModel {
public:
    struct AppNetwork {
        SimulatorApp app;
        std::string profileID;
        bool operator==(const AppNetwork&) const = default;
    };
    struct HostRule {
        std::string host;
        bool enabled = false;
        bool operator==(const HostRule&) const = default;
    };
    using Choice = std::map<std::string, AppNetwork>;
    using Rules = std::vector<HostRule>;
    using Folders = std::map<std::string, std::vector<std::string>>;
    struct Change {
        Choice choice;
        Rules rules;
        bool operator==(const Change&) const = default;
    };
    struct Pending {
        Choice choice;
        Rules rules;
        netplan::NetworkProfile profile;
        bool operator==(const Pending&) const = default;
    };

    static NetworkModel& shared();

    // Starts the install-folder watch and the launch restore, and reads the stored host rules.
    NetworkModel(SimulatorApps& apps, ProxyControl& proxy, SetupGuide& guide,
                 dialogs::DialogPort* dialogs = nullptr);

    tasks::Observable<Choice> choice;
    tasks::Observable<Rules> hostRules;
    tasks::Observable<bool> isBusy{false};
    tasks::Observable<std::optional<std::string>> lastError;
    tasks::Observable<bool> awaitingApproval{false};
    tasks::Observable<std::optional<Pending>> pending;
    tasks::Observable<std::optional<Change>> inFlight;
    tasks::Observable<std::optional<Change>> guideTarget;
    bool needsResync = false;
    Folders lastInstalls;

    netplan::NetworkProfile profile(const SimulatorApp& app) const;
    netplan::NetworkProfile requestedProfile(const SimulatorApp& app) const;
    void setProfile(const netplan::NetworkProfile& profile, const SimulatorApp& app);
    void toggleHost(const std::string& host);
    bool addHost(const std::string& text);
    void removeHost(const std::string& host);
    bool isActive() const;
    std::string summary() const;
    Choice effectiveChoice() const;
    Rules effectiveHostRules() const;
    Folders installFolders() const;
    static netplan::ThrottlePlan makePlan(const Choice& choice, const Rules& hostRules,
                                          const Folders& folders);

    // The worker.
    void update(Choice choice, Rules hostRules, netplan::NetworkProfile profile);
    bool hasWorker() const { return workerRunning_; }
    tasks::Task<> commit(Choice choice, Rules rules);
    tasks::Task<> commitFromGuide(Choice choice, Rules rules);
    void resyncIfNeeded(const Folders& folders);
    tasks::Task<> restoreFromRunningPlan();
    tasks::Task<> shutdown();
    // The quit path's last step for the model, which is never destroyed: ends the worker, the
    // launch restore, the install-folder watch and the tunnel watch with its timer, as the model's
    // destruction would, and withdraws a proxy question a change still waits on. The state and the
    // stored values stay; nothing starts afterwards.
    void endWork();

    // Stored forms ("appProfiles", "hostRules").
    static std::string encodeChoice(const Choice& choice);
    static std::string encodeRules(const Rules& rules);
    static Choice decodeChoice(const std::string& text);
    static Rules decodeRules(const std::string& text);

private:
    tasks::Task<> runWorker();
    // While the applied state throttles or blocks: looks at the tunnel every second and, when it
    // has ended, has the worker start it again with the plan in force.
    void watchTunnel();
    tasks::Task<> tunnelWatch();
    tasks::Task<> applyPending(Pending change);
    void startWorker();
    void finishWorker();
    void observeInstalls();
    void reportFailure(const std::string& description);
    bool guideIsLive() const;
    static bool isOff(const netplan::ThrottlePlan& plan);

    SimulatorApps& apps_;
    ProxyControl& proxy_;
    SetupGuide& guide_;
    dialogs::DialogPort* dialogs_;
    bool workerRunning_ = false;
    bool committing_ = false;
    bool skipNextCheck_ = false;
    bool restartTunnel_ = false;
    bool watchingTunnel_ = false;
    bool shuttingDown_ = false;
    Folders installsBeforeResync_;
    // Last: ends the worker, the watch and the restore with the model.
    tasks::Owner owner_;
};
