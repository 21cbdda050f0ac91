#include "app/panel/DeviceHubPanel.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/panel/KeyablePanel.h"
#include "app/panel/SharedWindowServer.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

using platform::ScreenRect;
using namespace std::chrono_literals;

namespace {

constexpr const char* enabledKey = "deviceHubPanel.enabled";
constexpr const char* collapsedKey = "deviceHubPanel.collapsed";
// Animation frames are drawn at about 60 per second.
constexpr tasks::Duration animationStep = std::chrono::nanoseconds(1'000'000'000 / 60);

bool intersects(const ScreenRect& a, const ScreenRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
           b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

bool contains(const ScreenRect& rect, double x, double y) {
    return x >= rect.minX() && x < rect.maxX() && y >= rect.minY() && y < rect.maxY();
}

// The y of a cubic Bézier timing curve from (0,0) to (1,1) with control points (x1,y1), (x2,y2)
// at the point whose x is `t`, as the platform's timing functions define ease-in and ease-out.
double timingCurve(double x1, double y1, double x2, double y2, double t) {
    const auto at = [](double p1, double p2, double s) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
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

DeviceHubPanel& DeviceHubPanel::shared() {
    static auto* instance = new DeviceHubPanel(
        DeviceHubTracker::shared(), sharedWindowServer(), SimulatorApps::shared(), PhysicalDevices::shared(),
        [](DeviceHubPanel& panel) -> std::unique_ptr<PanelWindow> {
            return std::make_unique<KeyablePanel>(panel, sharedWindowServer());
        },
        systemScreens, tasks::Clock::shared());
    return *instance;
}

DeviceHubPanel::DeviceHubPanel(DeviceHubTracker& tracker_, platform::WindowServer& server,
                               SimulatorApps& simulators, PhysicalDevices& devices, PanelFactory makePanel,
                               ScreensProvider screens, tasks::Clock& clock)
    : tracker(tracker_)
    , isEnabled_(defaults().boolValue(enabledKey).value_or(true))
    , isCollapsed_(defaults().boolValue(collapsedKey).value_or(false))
    , simulators_(simulators)
    , devices_(devices)
    , makePanel_(std::move(makePanel))
    , screens_(std::move(screens))
    , clock_(clock)
    , server_(server) {}

DeviceHubPanel::~DeviceHubPanel() {
    alive_.reset();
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
    runningTask_ = pollLoop(this, alive_, clock_);
    scheduleHeal();
}

void DeviceHubPanel::scheduleHeal() {
    std::weak_ptr<int> alive = alive_;
    healTimer_ = clock_.schedule(healInterval, [this, alive] {
        if (alive.expired())
            return;
        scheduleHeal();
        heal();
    });
}

void DeviceHubPanel::observeTracker() {
    std::weak_ptr<int> alive = alive_;
    tasks::observeOnce(
        [this] {
            tracker.isFrontmost();
            tracker.windowFrame();
            tracker.windowNumber();
            tracker.focusedUDID();
        },
        [this, alive] {
            tasks::postToMain([this, alive] {
                if (alive.expired())
                    return;
                update();
                observeTracker();
            });
        });
    update();
}

void DeviceHubPanel::setEnabled(bool enabled) {
    defaults().set(enabledKey, platform::PlistValue(enabled));
    isEnabled_.set(enabled);
    update();
}

void DeviceHubPanel::setCollapsed(bool collapsed) {
    defaults().set(collapsedKey, platform::PlistValue(collapsed));
    isCollapsed_.set(collapsed);
    update();
}

bool DeviceHubPanel::shouldShow() const {
    return isEnabled() && tracker.windowFrame().has_value() && tracker.windowNumber().has_value() &&
           !isRunningTests();
}

void DeviceHubPanel::update() {
    if (tracker.focusedUDID() != lastFocus_) {
        lastFocus_ = tracker.focusedUDID();
        deviceOverride.set(std::nullopt);
    }
    if (shouldShow()) {
        const ScreenRect host = *tracker.windowFrame();
        const std::uint32_t number = *tracker.windowNumber();
        if (!panel_) {
            panel_ = makePanel_(*this);
            panel_->setFrame({0, 0, fullWidth, 400}, false);
        }
        if (!screen(host))
            return; // no screen at all: nowhere to place the panel
        const ScreenRect target = targetFrame(host);
        const bool overlaps = intersects(target, host);
        const auto order = overlaps ? platform::WindowOrder::above : platform::WindowOrder::below;
        if (panel_->isVisible()) {
            if (isSliding_)
                return;
            if (!(panel_->frame() == target))
                panel_->setFrame(target, true);
            panel_->orderWindow(order, number);
            return;
        }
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
        std::weak_ptr<int> alive = alive_;
        animate(target, 1.0, Easing::easeOut, [this, alive] {
            if (alive.expired())
                return;
            isSliding_ = false;
            update();
        });
        return;
    }
    const auto host = tracker.windowFrame();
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
    std::weak_ptr<int> alive = alive_;
    const auto done = [this, alive] {
        if (alive.expired())
            return;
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
    animation_ =
        Animation{panel_->frame(), toFrame, panel_->alpha(), toAlpha, easing, clock_.now(), std::move(done)};
    scheduleAnimationStep();
}

void DeviceHubPanel::scheduleAnimationStep() {
    std::weak_ptr<int> alive = alive_;
    animationTimer_ = clock_.schedule(animationStep, [this, alive] {
        if (alive.expired() || !animation_)
            return;
        animationTimer_ = 0;
        const auto& a = *animation_;
        const double t = std::min(1.0, std::chrono::duration<double>(clock_.now() - a.started) /
                                           std::chrono::duration<double>(slideDuration));
        const double p =
            a.easing == Easing::easeOut ? timingCurve(0, 0, 0.58, 1, t) : timingCurve(0.42, 0, 1, 1, t);
        if (a.toFrame)
            panel_->setFrame(t >= 1 ? *a.toFrame : mix(a.fromFrame, *a.toFrame, p), true);
        if (a.toAlpha)
            panel_->setAlpha(t >= 1 ? *a.toAlpha : a.fromAlpha + (*a.toAlpha - a.fromAlpha) * p);
        if (t < 1) {
            scheduleAnimationStep();
            return;
        }
        auto done = std::move(animation_->done);
        animation_.reset();
        done();
    });
}

void DeviceHubPanel::heal() {
    const auto number = tracker.windowNumber();
    if (shouldShow() && !isSliding_ && number && panel_) {
        if (!panel_->isVisible()) {
            update();
            return;
        }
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
    if (isCollapsed())
        return {docked.x, docked.maxY() - tabHeight, width, tabHeight};
    return docked;
}

std::optional<PanelScreen> DeviceHubPanel::screen(const ScreenRect& frame) const {
    const auto screens = screens_();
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
    if (host.maxX() + gap + width <= visible.maxX())
        x = host.maxX() + gap;
    else if (host.minX() - gap - width >= visible.minX())
        x = host.minX() - gap - width;
    else
        x = host.maxX() - width - gap;
    const double y = std::max(host.maxY() - height, visible.minY());
    return {x, y, width, height};
}

std::optional<ScreenRect> DeviceHubPanel::tuckedFrame(const ScreenRect& panel, const ScreenRect& host) {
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
    if (!h || !p || *p <= *h)
        return false;
    const auto hostPID = windows[*h].ownerPID;
    for (std::size_t i = *h + 1; i < *p; ++i)
        if (!isTolerated(windows[i], hostPID))
            return false;
    return true;
}

std::optional<std::string> DeviceHubPanel::selectedUDID() const {
    if (const auto& chosen = deviceOverride()) {
        for (const auto& simulator : simulators_.devices())
            if (simulator.udid == *chosen)
                return chosen;
        for (const auto& device : devices_.devices())
            if (device.id == *chosen)
                return chosen;
    }
    return tracker.currentUDID();
}

std::optional<SimulatorDevice> DeviceHubPanel::selectedSimulator() const {
    const auto udid = selectedUDID();
    if (!udid)
        return std::nullopt;
    for (const auto& simulator : simulators_.devices())
        if (simulator.udid == *udid)
            return simulator;
    return std::nullopt;
}

std::optional<PhysicalDevice> DeviceHubPanel::selectedPhysicalDevice() const {
    const auto udid = selectedUDID();
    if (!udid)
        return std::nullopt;
    for (const auto& device : devices_.devices())
        if (device.id == *udid)
            return device;
    return std::nullopt;
}

std::vector<SimulatorApp> DeviceHubPanel::selectedSimulatorApps() const {
    std::vector<SimulatorApp> result;
    const auto udid = selectedUDID();
    if (!udid)
        return result;
    for (const auto& app : simulators_.apps())
        if (std::find(app.devices.begin(), app.devices.end(), *udid) != app.devices.end())
            result.push_back(app);
    return result;
}

std::optional<SimulatorApp> DeviceHubPanel::selectedApp() const {
    appChoiceChanged_.track();
    const auto apps = selectedSimulatorApps();
    if (apps.empty())
        return std::nullopt;
    const auto udid = selectedUDID();
    if (const auto choice = appChoice_.find(*udid); choice != appChoice_.end())
        for (const auto& app : apps)
            if (app.id == choice->second)
                return app;
    const auto& running = runningAppIDs();
    for (const auto& app : apps)
        if (running.contains(app.id))
            return app;
    return apps.front();
}

void DeviceHubPanel::selectApp(const std::optional<SimulatorApp>& app) {
    const auto udid = selectedUDID();
    if (!udid)
        return;
    if (app)
        appChoice_[*udid] = app->id;
    else
        appChoice_.erase(*udid);
    appChoiceChanged_.notify();
}

std::optional<SimulatorInstall> DeviceHubPanel::selectedInstall() const {
    const auto app = selectedApp();
    if (!app)
        return std::nullopt;
    const auto udid = selectedUDID();
    for (const auto& install : app->installs)
        if (install.udid == udid)
            return install;
    return std::nullopt;
}

tasks::Task<> DeviceHubPanel::pollLoop(DeviceHubPanel* self, std::weak_ptr<int> alive, tasks::Clock& clock) {
    auto cancellation = co_await tasks::cancellation();
    for (;;) {
        if (cancellation.isCancelled())
            co_return;
        if (!alive.expired()) {
            auto poll = self->refreshRunningApps();
            co_await poll;
        }
        co_await clock.sleep(pollInterval);
    }
}

tasks::Task<> DeviceHubPanel::refreshRunningApps() {
    if (!shouldShow() || !tracker.isFrontmost())
        co_return;
    const auto udid = selectedUDID();
    if (!udid)
        co_return;
    std::weak_ptr<int> alive = alive_;
    auto listing = [udid = *udid] {
        return runProcess(platform::toolPath(platform::Tool::xcrun),
                          {"simctl", "spawn", udid, "launchctl", "list"});
    };
    const auto output = co_await tasks::background(listing);
    if (alive.expired())
        co_return;
    // Invalid UTF-8 is replaced, as the decoding of every listing is.
    const std::string text =
        output ? QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).toStdString()
               : std::string();
    runningAppIDs.set(parseRunningAppIDs(text));
}

std::set<std::string> DeviceHubPanel::parseRunningAppIDs(const std::string& listing) {
    static const std::string prefix = "UIKitApplication:";
    std::set<std::string> ids;
    std::size_t start = 0;
    while (start <= listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() < 3)
            continue;
        std::string pid = fields[0];
        const auto first = pid.find_first_not_of(" \t");
        pid = first == std::string::npos ? std::string()
                                         : pid.substr(first, pid.find_last_not_of(" \t") - first + 1);
        const std::size_t digitsFrom = !pid.empty() && (pid[0] == '+' || pid[0] == '-') ? 1 : 0;
        if (pid.size() <= digitsFrom ||
            !std::all_of(pid.begin() + static_cast<std::ptrdiff_t>(digitsFrom), pid.end(),
                         [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string& label = fields[2];
        if (label.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = label.substr(prefix.size());
        const std::string id = rest.substr(0, rest.find('['));
        if (!id.empty())
            ids.insert(id);
    }
    return ids;
}
