#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/network/ProxyController.h"
#include "netplan/NetworkProfile.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class SetupGuide;

// The guide's window as the model sees it; network_ui installs the real one. Main thread.
class SetupGuideWindow {
public:
    virtual ~SetupGuideWindow() = default;
    virtual bool isVisible() const = 0;
    // Places the window 40 points right of the screen's left edge, vertically centred, brings the
    // application forward and shows the window.
    virtual void present() = 0;
    // Hides the window; it is kept for the next time.
    virtual void close() = 0;
};

// The setup guide's one observable model: the page shown, the approvals last read, the network
// change handed over by the network model and whether it runs. Main thread only.
class SetupGuide {
public:
    enum class Phase { intro = 0, approveExtension = 1, allowProxy = 2, done = 3 };
    enum class Mode { live, tour };
    using Change = std::function<tasks::Task<>()>;
    using StatusReader = std::function<tasks::Task<ProxyController::SetupStatus>()>;
    using WindowFactory = std::function<std::unique_ptr<SetupGuideWindow>(SetupGuide&)>;

    static SetupGuide& shared();
    // The window every guide makes on its first showWindow(); without one the guide has no window.
    static void setWindowFactory(WindowFactory factory);

    explicit SetupGuide(StatusReader readStatus, WindowFactory windowFactory = {});

    tasks::Observable<Phase> phase{Phase::intro};
    tasks::Observable<Mode> mode{Mode::tour};
    tasks::Observable<ProxyController::SetupStatus> status;
    tasks::Observable<bool> isWorking{false};
    tasks::Observable<std::optional<std::string>> error;
    tasks::Observable<netplan::NetworkProfile> profile;
    tasks::Observable<bool> started{false};
    // Whether the window shows, for observers: it notifies when the window opens and when it closes
    // (by the guide, by its own buttons or by the window's close button).
    tasks::Observable<bool> windowShown{false};
    Change pendingChange;
    int changeVersion = 0;

    static std::optional<Phase> previous(Phase phase);

    void present(const netplan::NetworkProfile& profile, Change change);
    void reset();
    void showWindow();

    bool hasWindow() const { return window_ != nullptr; }
    // Reads `windowShown`, so observers of what depends on it learn when the window closes.
    bool isWindowVisible() const {
        (void)windowShown.get();
        return window_ && window_->isVisible();
    }
    void closeWindow();
    // The window hid itself (its close button); the window calls it.
    void windowDidHide() { windowShown.set(false); }

    bool isConfirmed(Phase phase) const;
    bool canEnter(Phase phase) const;
    void goTo(Phase phase);
    std::string primaryTitle() const;
    bool canAdvance() const;
    void advance();
    Phase firstUnconfirmedPhase() const;
    tasks::Task<> refreshStatus();
    void startPendingChange();

private:
    tasks::Task<> poll();
    tasks::Task<> runChanges();

    StatusReader readStatus_;
    WindowFactory windowFactory_;
    std::unique_ptr<SetupGuideWindow> window_;
    tasks::Task<> pollTask_;
    // Last: ends the poll and the change runs with the guide.
    tasks::Owner owner_;
};
