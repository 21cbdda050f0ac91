/*
 * Runs a docking pass, update(), on tracker changes, switch changes, the end of a slide and
 * repairs from the timer. A pass compares what should show with the panel's present state, then
 * places, reorders, slides or hides it. A slide is one stored Animation moved on by clock timers.
 * While it runs, isSliding_ makes passes leave the window alone, and its end callback runs
 * update() to catch up. The geometry functions only compute frames, in bottom-left coordinates.
 */
#include "app/panel/DeviceHubPanel.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/panel/KeyablePanel.h"
#include "app/tracking/SharedWindowServer.h"
#include "platform/tasks/MainThread.h"

using platform::ScreenRect;
using namespace std::chrono_literals;

namespace {

// Animation frames are drawn at about 60 per second.
constexpr tasks::Duration animationStep = std::chrono::nanoseconds(1'000'000'000 / 60);

// The comparisons are strict, so frames that merely share an edge don't overlap, and an empty
// frame overlaps nothing.
bool intersects(const ScreenRect& a, const ScreenRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
           b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// The far edges are left out, so a point on the border between two adjoining screens belongs to
// just one of them.
bool contains(const ScreenRect& rect, double x, double y) {
    return x >= rect.minX() && x < rect.maxX() && y >= rect.minY() && y < rect.maxY();
}

// The y of a cubic Bézier timing curve from (0,0) to (1,1) with control points (x1,y1), (x2,y2)
// at the point whose x is `t`, as the platform's timing functions define ease-in and ease-out.
double timingCurve(double x1, double y1, double x2, double y2, double t) {
    const auto at = [](double p1, double p2, double s) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
    // Finds the curve parameter by halving: x rises with s, and 40 halvings narrow s to less than
    // 1e-12. The y at that s is the eased progress.
    double low = 0, high = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (low + high) / 2;
        if (at(x1, x2, s) < t)
            low = s;
        else
            high = s;
    }
    return at(y1, y2, s);
}

ScreenRect mix(const ScreenRect& a, const ScreenRect& b, double p) {
    const auto lerp = [p](double x, double y) { return x + (y - x) * p; };
    return {lerp(a.x, b.x), lerp(a.y, b.y), lerp(a.width, b.width), lerp(a.height, b.height)};
}

} // namespace

// Qt's top-left screen rectangles, flipped on the first screen's height.
PanelScreens DeviceHubPanel::systemScreens() {
    PanelScreens result;
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return result;
    // One height flips every screen, which keeps their frames in a single coordinate space.
    const double height = screens.first()->geometry().height();
    const auto flip = [height](const QRect& r) {
        return platform::bottomLeftFrame(
            ScreenRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}, height);
    };
    for (const QScreen* screen : screens)
        result.screens.push_back({flip(screen->geometry()), flip(screen->availableGeometry())});
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        result.main = PanelScreen{flip(primary->geometry()), flip(primary->availableGeometry())};
    return result;
}

namespace {
DeviceHubPanel::RootViewFactory& rootViewFactory() {
    static DeviceHubPanel::RootViewFactory factory;
    return factory;
}
} // namespace

void DeviceHubPanel::setRootViewFactory(RootViewFactory factory) {
    rootViewFactory() = std::move(factory);
}

QWidget* DeviceHubPanel::makeRootView(QWidget* parent) {
    if (const auto& factory = rootViewFactory())
        return factory(parent);
    return new QWidget(parent);
}

DeviceHubPanel& DeviceHubPanel::shared() {
    // Never deleted, so its destructor doesn't run at exit.
    static auto* instance = new DeviceHubPanel(
        DeviceHubSelection::shared(), RunningAppPoll::shared(), PhysicalDevices::shared(),
        sharedWindowServer(),
        [](DeviceHubPanel& panel) -> std::unique_ptr<PanelWindow> {
            return std::make_unique<KeyablePanel>(panel, sharedWindowServer());
        },
        systemScreens, tasks::Clock::shared());
    return *instance;
}

DeviceHubPanel::DeviceHubPanel(DeviceHubSelection& selection_, RunningAppPoll& runningApps,
                               PhysicalDevices& devices, platform::WindowServer& server,
                               PanelFactory makePanel, ScreensProvider screens, tasks::Clock& clock)
    : selection(selection_)
    , tracker(selection_.tracker)
    , runningApps_(runningApps)
    , devices_(devices)
    , makePanel_(std::move(makePanel))
    , screens_(std::move(screens))
    , clock_(clock)
    , server_(server) {}

DeviceHubPanel::~DeviceHubPanel() {
    if (healTimer_ != 0)
        clock_.cancel(healTimer_);
    if (animationTimer_ != 0)
        clock_.cancel(animationTimer_);
}

void DeviceHubPanel::start() {
    if (started_)
        return;
    started_ = true;
    tracker.start();
    devices_.start();
    observeTracker();
    enabledChanges_ = selection.enabledValue().subscribe([this] { update(); });
    collapsedChanges_ = selection.collapsedValue().subscribe([this] { update(); });
    runningApps_.start();
    scheduleHeal();
}

// Every firing books the next one before the check, so healTimer_ holds a pending timer while
// heal() works.
void DeviceHubPanel::scheduleHeal() {
    healTimer_ = clock_.schedule(healInterval, owner_.guarded([this] {
        scheduleHeal();
        heal();
    }));
}

void DeviceHubPanel::observeTracker() {
    tasks::observeOnce(
        [this] {
            // The values are dropped on purpose: reading them here is what registers them for the
            // change callback.
            tracker.isFrontmost();
            tracker.windowFrame();
            tracker.windowNumber();
            tracker.focusedUDID();
        },
        [this] {
            // The observation reports one change only, so the posted task has to arm it again
            // after its pass.
            tasks::postToMain(owner_.guarded([this] {
                update();
                observeTracker();
            }));
        });
    // Runs once the observation is armed, so a value that changed just before is still acted on.
    // For start() this is the first pass.
    update();
}

void DeviceHubPanel::setEnabled(bool enabled) {
    selection.setEnabled(enabled);
    // Works before start() has subscribed to the switch as well. A second pass for the same change
    // is harmless: when switching off, slideOut() returns because the slide already runs.
    update();
}

void DeviceHubPanel::setCollapsed(bool collapsed) {
    selection.setCollapsed(collapsed);
    update();
}

void DeviceHubPanel::update() {
    if (tracker.focusedUDID() != lastFocus_) {
        // Stored before the override is cleared, so a pass set off by that change would find the
        // focus unchanged.
        lastFocus_ = tracker.focusedUDID();
        selection.deviceOverride.set(std::nullopt);
    }
    if (shouldShow()) {
        // Read without a test, so shouldShow() may be true only while the tracker has both values.
        const ScreenRect host = *tracker.windowFrame();
        const std::uint32_t number = *tracker.windowNumber();
        if (!panel_) {
            panel_ = makePanel_(*this);
            panel_->setFrame({0, 0, fullWidth, 400}, false);
        }
        if (!screen(host))
            return; // no screen at all: nowhere to place the panel
        const ScreenRect target = targetFrame(host);
        // A panel beside the host goes behind it. One that had to be placed over the host goes in
        // front, or the host would cover it.
        const bool overlaps = intersects(target, host);
        const auto order = overlaps ? platform::WindowOrder::above : platform::WindowOrder::below;
        if (panel_->isVisible()) {
            if (isSliding_)
                return;
            if (!(panel_->frame() == target))
                panel_->setFrame(target, true);
            // Ordered again even when the frame is unchanged, because heal() relies on this to
            // repair the stacking.
            panel_->orderWindow(order, number);
            return;
        }
        // With room beside the host, the panel starts hidden behind it and slides out. When they
        // overlap there is no side to come from, so it fades in at its target.
        if (const auto tucked = tuckedFrame(target, host)) {
            panel_->setFrame(*tucked, false);
            panel_->setAlpha(1.0);
            panel_->orderWindow(platform::WindowOrder::below, number);
        } else {
            panel_->setFrame(target, false);
            panel_->setAlpha(0.0);
            panel_->orderWindow(platform::WindowOrder::above, number);
        }
        isSliding_ = true;
        // Animation callbacks run from the panel's own guarded timer.
        animate(target, 1.0, Easing::easeOut, [this] {
            // Cleared before the pass, which would otherwise stop at the sliding check and miss a
            // host move made during the slide.
            isSliding_ = false;
            update();
        });
        return;
    }
    const auto host = tracker.windowFrame();
    // Only switching off slides the panel away, as that needs a host frame to slide towards. In
    // other cases it is hidden at once, or by the pass that follows a running slide.
    if (!isEnabled() && host && panel_ && panel_->isVisible()) {
        slideOut(*host);
        return;
    }
    if (!isSliding_ && panel_)
        panel_->orderOut();
}

void DeviceHubPanel::slideOut(const ScreenRect& host) {
    if (isSliding_)
        return;
    const auto tucked = tuckedFrame(panel_->frame(), host);
    isSliding_ = true;
    const auto done = [this] {
        // Hidden before the alpha is restored, so a faded panel doesn't flash. The pass at the end
        // shows it again if it was switched back on meanwhile.
        panel_->orderOut();
        panel_->setAlpha(1.0);
        isSliding_ = false;
        update();
    };
    if (tucked)
        animate(*tucked, std::nullopt, Easing::easeIn, done);
    else
        animate(std::nullopt, 0.0, Easing::easeIn, done);
}

void DeviceHubPanel::animate(std::optional<ScreenRect> toFrame, std::optional<double> toAlpha, Easing easing,
                             std::function<void()> done) {
    // The start values come from the panel itself, so callers must place it first. An empty target
    // leaves that property untouched.
    animation_ =
        Animation{panel_->frame(), toFrame, panel_->alpha(), toAlpha, easing, clock_.now(), std::move(done)};
    scheduleAnimationStep();
}

void DeviceHubPanel::scheduleAnimationStep() {
    animationTimer_ = clock_.schedule(animationStep, owner_.guarded([this] {
        if (!animation_)
            return;
        animationTimer_ = 0;
        const auto& a = *animation_;
        // Progress follows elapsed time, not a frame count, so late frames skip ahead: 125 ms of
        // 250 gives t = 0.5, which ease-out turns into about 0.68 and ease-in into about 0.32.
        const double t = std::min(1.0, std::chrono::duration<double>(clock_.now() - a.started) /
                                           std::chrono::duration<double>(slideDuration));
        const double p =
            a.easing == Easing::easeOut ? timingCurve(0, 0, 0.58, 1, t) : timingCurve(0.42, 0, 1, 1, t);
        // The last step sets the exact target, so the frame comparison in update() isn't upset by
        // rounding.
        if (a.toFrame)
            panel_->setFrame(t >= 1 ? *a.toFrame : mix(a.fromFrame, *a.toFrame, p), true);
        if (a.toAlpha)
            panel_->setAlpha(t >= 1 ? *a.toAlpha : a.fromAlpha + (*a.toAlpha - a.fromAlpha) * p);
        if (t < 1) {
            scheduleAnimationStep();
            return;
        }
        // Taken out before the reset, which would destroy it. The reset comes before the call
        // because done() may store a new animation through update().
        auto done = std::move(animation_->done);
        animation_.reset();
        done();
    }));
}

void DeviceHubPanel::heal() {
    const auto number = tracker.windowNumber();
    if (shouldShow() && !isSliding_ && number && panel_) {
        if (!panel_->isVisible()) {
            update();
            return;
        }
        // A panel overlapping the host belongs in front, so the behind-the-host check doesn't
        // apply.
        if (const auto host = tracker.windowFrame(); host && intersects(panel_->frame(), *host))
            return;
        if (!isDocked(panel_->windowNumber(), *number))
            update();
        return;
    }
    if (shouldShow() && !isSliding_ && !panel_)
        update();
}

ScreenRect DeviceHubPanel::targetFrame(const ScreenRect& host) const {
    const double width = isCollapsed() ? tabWidth : fullWidth;
    const auto chosen = screen(host);
    const ScreenRect visible = chosen ? chosen->visibleFrame : ScreenRect{};
    const ScreenRect docked = dockedFrame(host, width, visible);
    // The tab hangs from the docked frame's top: with y 100 and height 700, its y is 800 - 72 =
    // 728.
    if (isCollapsed())
        return {docked.x, docked.maxY() - tabHeight, width, tabHeight};
    return docked;
}

std::optional<PanelScreen> DeviceHubPanel::screen(const ScreenRect& frame) const {
    const auto screens = screens_();
    // The screen holding the host's centre wins, then the main screen, then the first.
    const double midX = frame.x + frame.width / 2;
    const double midY = frame.y + frame.height / 2;
    for (const auto& candidate : screens.screens)
        if (contains(candidate.frame, midX, midY))
            return candidate;
    if (screens.main)
        return screens.main;
    if (!screens.screens.empty())
        return screens.screens.front();
    return std::nullopt;
}

ScreenRect DeviceHubPanel::dockedFrame(const ScreenRect& host, double width, const ScreenRect& visible) {
    const double height = std::min(host.height, visible.height);
    double x = 0;
    // With a visible width of 0 to 1440 and a panel of 316, a host at 200 to 1000 puts it right at
    // 1006, one at 400 to 1200 left at 78, and one at 100 to 1300 over its edge at 978.
    if (host.maxX() + gap + width <= visible.maxX())
        x = host.maxX() + gap;
    else if (host.minX() - gap - width >= visible.minX())
        x = host.minX() - gap - width;
    else
        x = host.maxX() - width - gap;
    // The top is level with the host window's top, but never above the visible frame's, so the
    // panel's header stays on the screen when the host window's title bar does not.
    const double top = std::min(host.maxY(), visible.maxY());
    // Raising y to the visible bottom can't push the top off the screen, since the height is at
    // most the visible height.
    const double y = std::max(top - height, visible.minY());
    return {x, y, width, height};
}

std::optional<ScreenRect> DeviceHubPanel::tuckedFrame(const ScreenRect& panel, const ScreenRect& host) {
    // Lines up the panel's outer edge with the host's: for a host ending at 1000, a panel at 1006
    // of width 316 tucks to 684.
    if (panel.minX() >= host.maxX())
        return ScreenRect{host.maxX() - panel.width, panel.y, panel.width, panel.height};
    if (host.minX() >= panel.maxX())
        return ScreenRect{host.minX(), panel.y, panel.width, panel.height};
    return std::nullopt;
}

bool DeviceHubPanel::isTolerated(const platform::WindowInfo& window, std::optional<std::int32_t> hostPID) {
    if (window.ownerPID == hostPID)
        return true;
    return window.layer != platform::WindowLayer::normal;
}

bool DeviceHubPanel::isDocked(std::uint32_t panelNumber, std::uint32_t hostNumber) const {
    return isDocked(panelNumber, hostNumber, server_.onScreenWindows());
}

bool DeviceHubPanel::isDocked(std::uint32_t panelNumber, std::uint32_t hostNumber,
                              const std::vector<platform::WindowInfo>& windows) {
    const auto position = [&](std::uint32_t number) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].number == number)
                return i;
        return std::nullopt;
    };
    const auto h = position(hostNumber);
    const auto p = position(panelNumber);
    // A larger index is further back, so a panel in front of the host, or either window missing,
    // counts as undocked.
    if (!h || !p || *p <= *h)
        return false;
    const auto hostPID = windows[*h].ownerPID;
    for (std::size_t i = *h + 1; i < *p; ++i)
        if (!isTolerated(windows[i], hostPID))
            return false;
    return true;
}
