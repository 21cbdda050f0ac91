#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/panel/PanelWindow.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/RunningAppPoll.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

// One screen in bottom-left coordinates: its frame and the part that windows may use (without
// docks, trays and menu bars).
struct PanelScreen {
    platform::ScreenRect frame;
    platform::ScreenRect visibleFrame;
    bool operator==(const PanelScreen&) const = default;
};

// The screens, first screen first, and the main one (nothing when there is none).
struct PanelScreens {
    std::vector<PanelScreen> screens;
    std::optional<PanelScreen> main;
};

// The side panel docked beside the host window that the tracker follows: when it shows, where it
// goes (right of the host window, else left, else over its right edge), its slides and fades,
// keeping it directly behind the host window (in front when it must overlap it) and repairing that
// twice a second. The selection it acts on (which device, which app, switched on, collapsed) is
// DeviceHubSelection's; the panel answers it too, for the code that names the panel.
//
// Main thread only. The selection, the running-app poll, the device lists, the window server and
// the clock must outlive the panel; its own timers and deferred callbacks die with it.
class DeviceHubPanel {
public:
    static constexpr double fullWidth = 316;
    static constexpr double tabWidth = 26;
    static constexpr double tabHeight = 72;
    static constexpr double gap = 6;
    static constexpr tasks::Duration slideDuration = std::chrono::milliseconds(250);
    static constexpr tasks::Duration healInterval = std::chrono::milliseconds(500);
    static constexpr tasks::Duration pollInterval = RunningAppPoll::pollInterval;

    using PanelFactory = std::function<std::unique_ptr<PanelWindow>(DeviceHubPanel&)>;
    using ScreensProvider = std::function<PanelScreens()>;
    // Makes the view that fills the panel window, as a child of `parent`.
    using RootViewFactory = std::function<QWidget*(QWidget* parent)>;

    // The screens as the toolkit reports them, in bottom-left frames.
    static PanelScreens systemScreens();

    // The one instance: the shared selection, running-app poll and device lists, the real panel
    // window and screens.
    static DeviceHubPanel& shared();

    // The panel's content, installed by the program before the panel first shows; without one the
    // panel window stays an empty surface.
    static void setRootViewFactory(RootViewFactory factory);
    static QWidget* makeRootView(QWidget* parent);

    DeviceHubPanel(DeviceHubSelection& selection, RunningAppPoll& runningApps, PhysicalDevices& devices,
                   platform::WindowServer& server, PanelFactory makePanel, ScreensProvider screens,
                   tasks::Clock& clock = tasks::Clock::shared());
    ~DeviceHubPanel();
    DeviceHubPanel(const DeviceHubPanel&) = delete;
    DeviceHubPanel& operator=(const DeviceHubPanel&) = delete;

    // Starts the tracker and the connected-device poll, follows the tracker and the selection's
    // switches, starts the running-app poll and the repair timer. Call once.
    void start();

    // The selection's switches; every assignment writes the setting and runs a docking pass (a
    // change made through the selection itself runs one too).
    bool isEnabled() const { return selection.isEnabled(); }
    void setEnabled(bool enabled);
    bool isCollapsed() const { return selection.isCollapsed(); }
    void setCollapsed(bool collapsed);

    DeviceHubSelection& selection;
    DeviceHubTracker& tracker;

    // Is enabled and the host window is known (and the process is no test host).
    bool shouldShow() const { return selection.shouldShow(); }
    // The docking pass.
    void update();
    // The repair check of the timer.
    void heal();

    // The panel window; null until the panel first shows.
    PanelWindow* panel() const { return panel_.get(); }
    bool isSliding() const { return isSliding_; }

    // The selection.
    std::optional<std::string> selectedUDID() const { return selection.selectedUDID(); }
    std::optional<SimulatorDevice> selectedSimulator() const { return selection.selectedSimulator(); }
    std::optional<PhysicalDevice> selectedPhysicalDevice() const {
        return selection.selectedPhysicalDevice();
    }
    std::optional<SimulatorApp> selectedApp() const { return selection.selectedApp(); }
    void selectApp(const std::optional<SimulatorApp>& app) { selection.selectApp(app); }

    // Geometry, in bottom-left frames.
    platform::ScreenRect targetFrame(const platform::ScreenRect& host) const;
    std::optional<PanelScreen> screen(const platform::ScreenRect& frame) const;
    static platform::ScreenRect dockedFrame(const platform::ScreenRect& host, double width,
                                            const platform::ScreenRect& visible);
    static std::optional<platform::ScreenRect> tuckedFrame(const platform::ScreenRect& panel,
                                                           const platform::ScreenRect& host);

    // Whether the panel sits directly behind the host window in `windows` (front to back), or
    // behind it with only the host's own or non-normal windows between.
    static bool isDocked(std::uint32_t panelNumber, std::uint32_t hostNumber,
                         const std::vector<platform::WindowInfo>& windows);
    static bool isTolerated(const platform::WindowInfo& window, std::optional<std::int32_t> hostPID);
    // The same check on the window server's current list.
    bool isDocked(std::uint32_t panelNumber, std::uint32_t hostNumber) const;

private:
    enum class Easing { easeIn, easeOut };
    void observeTracker();
    void slideOut(const platform::ScreenRect& host);
    void animate(std::optional<platform::ScreenRect> toFrame, std::optional<double> toAlpha, Easing easing,
                 std::function<void()> done);
    void scheduleAnimationStep();
    void scheduleHeal();

    RunningAppPoll& runningApps_;
    PhysicalDevices& devices_;
    tasks::Subject::Subscription enabledChanges_;
    tasks::Subject::Subscription collapsedChanges_;
    PanelFactory makePanel_;
    ScreensProvider screens_;
    tasks::Clock& clock_;
    platform::WindowServer& server_;
    std::unique_ptr<PanelWindow> panel_;
    std::optional<std::string> lastFocus_;
    std::uint64_t healTimer_ = 0;
    std::uint64_t animationTimer_ = 0;
    struct Animation {
        platform::ScreenRect fromFrame;
        std::optional<platform::ScreenRect> toFrame;
        double fromAlpha = 1;
        std::optional<double> toAlpha;
        Easing easing = Easing::easeOut;
        tasks::Instant started;
        std::function<void()> done;
    };
    std::optional<Animation> animation_;
    bool isSliding_ = false;
    bool started_ = false;
    // Goes first: timers and deferred callbacks run only while the panel lives.
    tasks::Owner owner_;
};
