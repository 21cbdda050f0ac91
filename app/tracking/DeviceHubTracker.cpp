/*
 * Follows the host app by polling and publishes its state. start() subscribes to activations; each
 * activation notes whether a host is in front, runs update() at once and picks the timer's rate.
 * update() then goes from host to process to window to title, and stops early where a step finds
 * nothing or nothing changed. The static choosers for window, device and fallback read only their
 * arguments, while currentUDID() checks the remembered focus against the device lists each time it
 * is asked.
 */
#include "app/tracking/DeviceHubTracker.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <csignal>
#include <unistd.h>

#include <QString>
#include <QTextBoundaryFinder>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/tracking/SharedWindowServer.h"
#include "platform/opener/Opener.h"
#include "platform/system/Environment.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

using platform::ScreenRect;
using namespace std::chrono_literals;

namespace {

// Integer division gives 33,333,333 ns, about 33.3 ms between passes.
constexpr tasks::Duration frontmostInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
constexpr tasks::Duration backgroundInterval = 1s;
// Titles are read far less often than windows: 15 exact fast ticks make 499,999,995 ns, which is
// not yet over the limit, so the 16th reads the title.
constexpr tasks::Duration titleReadInterval = 500ms;

// Applications register under their reverse-DNS identifier as desktop entries
// ("<identifier>.desktop") in the XDG data folders; that file stands for the application bundle.
std::optional<std::filesystem::path> applicationURL(const std::string& bundleIdentifier) {
    std::vector<std::filesystem::path> folders;
    if (const auto home = platform::environmentValue("XDG_DATA_HOME"); home && !home->empty())
        folders.emplace_back(*home);
    else
        folders.push_back(homeDirectory() / ".local/share");
    // The user's own folder is already first in the list, so its entry is found before a system
    // one. An unset or empty variable means the default folders.
    const auto dirs = platform::environmentValue("XDG_DATA_DIRS");
    std::stringstream list(dirs && !dirs->empty() ? *dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty())
            folders.emplace_back(folder);
    for (const auto& folder : folders) {
        const auto entry = folder / "applications" / (bundleIdentifier + ".desktop");
        // With an error code the check does not throw: a folder that can't be read counts as
        // having no entry, and the search goes on.
        std::error_code error;
        if (std::filesystem::exists(entry, error))
            return entry;
    }
    return std::nullopt;
}

// Opens an application without waiting for it; a failed launch goes unnoticed.
// Launches a desktop entry, or an application bundle's program, through the opener seam.
void openApplication(const std::filesystem::path& application) {
    platform::sharedOpener().launch(application);
}

// Length in extended grapheme clusters (user-perceived characters).
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step crosses one cluster, so an "e" followed by a combining accent counts as 1 although
    // the string holds two code units. Empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

const char* DeviceHubTracker::bundleIdentifier(Host host) {
    return host == Host::deviceHub ? "com.apple.dt.Devices" : "com.apple.iphonesimulator";
}

double DeviceHubTracker::minimumWindowSize(Host host) {
    return host == Host::deviceHub ? 200 : 150;
}

DeviceHubTracker& DeviceHubTracker::shared() {
    // Never deleted, so references to it stay valid while other statics are torn down at exit.
    static auto* instance = new DeviceHubTracker(sharedWindowServer(), SimulatorApps::shared(),
                                                 PhysicalDevices::shared(), tasks::Clock::shared());
    return *instance;
}

DeviceHubTracker::DeviceHubTracker(platform::WindowServer& server, SimulatorApps& simulators,
                                   PhysicalDevices& devices, tasks::Clock& clock)
    : canReadTitles(server.isProcessTrusted(false))
    , server_(server)
    , simulators_(simulators)
    , devices_(devices)
    , clock_(clock) {}

DeviceHubTracker::~DeviceHubTracker() {
    if (timerID_ != 0)
        clock_.cancel(timerID_);
}

void DeviceHubTracker::start() {
    if (started_)
        return;
    started_ = true;
    // The connection ends with the tracker (its context), so it never reaches a dead one.
    connect(&server_, &platform::WindowServer::frontmostApplicationChanged, this,
            [this] { activationChanged(); });
    // The signal tells of later changes only; this first call takes in the app that is already in
    // front and creates the timer.
    activationChanged();
}

void DeviceHubTracker::activationChanged() {
    const auto frontmost = server_.frontmostApplication();
    const std::string identifier = frontmost ? frontmost->bundleIdentifier : std::string();
    tasks::Duration interval = backgroundInterval;
    if (identifier == bundleIdentifier(Host::deviceHub) || identifier == bundleIdentifier(Host::simulator)) {
        // The host is set before isFrontmost, so an observer of the latter reads the new host.
        host.set(identifier == bundleIdentifier(Host::deviceHub) ? Host::deviceHub : Host::simulator);
        isFrontmost.set(true);
        interval = frontmostInterval;
    } else {
        // The host stays as it was: its window is still followed, at the slow rate, while another
        // app is in front.
        isFrontmost.set(false);
    }
    update();
    // Going from one host app to the other keeps the rate, so the running timer is left alone and
    // its rhythm isn't restarted.
    if (timerID_ != 0 && timerInterval_ == interval)
        return;
    if (timerID_ != 0)
        clock_.cancel(timerID_);
    timerInterval_ = interval;
    // The tracker cancels its timer when it goes (destructor), so `this` is alive.
    timerID_ = clock_.repeat(interval, [this] { update(); });
}

std::optional<platform::RunningApplication> DeviceHubTracker::runningApplication(Host which) {
    auto running = server_.runningApplications(bundleIdentifier(which));
    if (running.empty())
        return std::nullopt;
    return running.front();
}

// Uses the id the application reports when it is positive, else the one found earlier through its
// windows, else searches the windows again. A failed search stores nothing in the cache, so the
// next pass searches anew.
std::optional<std::int32_t> DeviceHubTracker::processID(const platform::RunningApplication& application) {
    if (application.processIdentifier > 0)
        return application.processIdentifier;
    // Signal 0 delivers nothing; it only tests whether the process can be signalled. An ended
    // process fails the test and its id is dropped.
    if (cachedPID_ && ::kill(*cachedPID_, 0) == 0)
        return cachedPID_;
    cachedPID_ = windowOwnerPID(application);
    return cachedPID_;
}

std::optional<std::int32_t>
DeviceHubTracker::windowOwnerPID(const platform::RunningApplication& application) {
    std::set<std::string> owners{"Vuveru Roz", "DeviceHub", "Simulator"};
    if (!application.localizedName.empty())
        owners.insert(application.localizedName);
    // This process's own windows are passed over, even if its name is among the owners.
    const auto own = static_cast<std::int32_t>(::getpid());
    for (const auto& window : server_.onScreenWindows())
        if (window.ownerPID && *window.ownerPID != own && owners.contains(window.ownerName))
            return window.ownerPID;
    return std::nullopt;
}

std::optional<std::pair<ScreenRect, std::uint32_t>>
DeviceHubTracker::chooseWindow(const std::vector<std::pair<ScreenRect, std::uint32_t>>& windows,
                               bool isSimulator, std::optional<std::uint32_t> focused) {
    const double threshold = minimumWindowSize(isSimulator ? Host::simulator : Host::deviceHub);
    std::optional<std::pair<ScreenRect, std::uint32_t>> best;
    for (const auto& window : windows) {
        const auto& bounds = window.first;
        // Both sides must exceed the limit: for Simulator, 150 by 600 is passed over and 151 by
        // 600 qualifies.
        if (!(bounds.width > threshold && bounds.height > threshold))
            continue;
        if (isSimulator) {
            // Without a known focus the first large-enough window wins. With focus on 7 and
            // windows 5 and 7 both large enough, 5 is kept as a reserve and 7 is returned; were 7
            // too small, the loop would end with 5.
            if (!focused || window.second == *focused)
                return window;
            if (!best)
                best = window; // the frontmost, unless the focused window qualifies further back
            continue;
        }
        // Only a strictly larger area replaces the choice, so of two equal windows the one further
        // to the front stays.
        if (!best || bounds.width * bounds.height > best->first.width * best->first.height)
            best = window;
    }
    return best;
}

std::pair<std::optional<ScreenRect>, std::optional<std::uint32_t>>
DeviceHubTracker::findWindow(std::int32_t pid, bool isSimulator) {
    std::vector<std::pair<ScreenRect, std::uint32_t>> candidates;
    // The server's order is kept, because the choice for Simulator depends on which window comes
    // first.
    for (const auto& window : server_.onScreenWindows())
        if (window.ownerPID == pid && window.layer == platform::WindowLayer::normal)
            candidates.emplace_back(window.bounds, window.number);
    // The window the user works in is the focused one, whose title names the device; the window
    // manager may have left it below another Simulator window (focus that follows the mouse, a
    // pager's restack), and docking at that other window would put the panel beside the wrong
    // device. So the focused window counts as the frontmost.
    const auto focused = isSimulator ? server_.focusedWindow(pid) : std::nullopt;
    const auto chosen = chooseWindow(candidates, isSimulator, focused);
    if (!chosen)
        return {std::nullopt, std::nullopt};
    return {platform::bottomLeftFrame(chosen->first, server_.screenHeight()), chosen->second};
}

void DeviceHubTracker::update() {
    // Read before the windows are: a change during this pass gives another number on the next one,
    // so it isn't missed.
    const auto generation = server_.stateGeneration();
    const bool titleDue = !lastTitleRead_ || clock_.now() - *lastTitleRead_ > titleReadInterval;
    // A server that gives no generation never lets a pass be skipped. A due title read also forces
    // a full pass, since the number alone doesn't decide when titles are read.
    if (generation && generation == lastGeneration_ && host() == lastHost_ && !titleDue)
        return;
    lastGeneration_ = generation;
    // Stored before the search below may change the host; if it does, the next pass sees a
    // difference and runs in full.
    lastHost_ = host();

    std::optional<platform::RunningApplication> application;
    if (host())
        application = runningApplication(*host());
    // The followed host is kept as long as it runs. Otherwise the candidates are tried in this
    // order, and when neither runs the host becomes empty.
    if (!application) {
        std::optional<Host> found;
        for (Host candidate : {Host::deviceHub, Host::simulator}) {
            if ((application = runningApplication(candidate))) {
                found = candidate;
                break;
            }
        }
        host.set(found);
    }
    const std::int32_t pid = application ? processID(*application).value_or(0) : 0;
    if (!host() || pid <= 0) {
        // Frame and number are cleared together. Leaving before the title time is renewed means
        // that the read soon stays due, so passes without a host process keep looking instead of
        // being skipped.
        if (windowFrame()) {
            windowFrame.set(std::nullopt);
            windowNumber.set(std::nullopt);
        }
        return;
    }

    const auto [frame, number] = findWindow(pid, host() == Host::simulator);
    windowFrame.set(frame);
    windowNumber.set(number);

    const auto now = clock_.now();
    // Window changes can bring many full passes between two title reads; this holds the reads to
    // their own interval.
    if (lastTitleRead_ && now - *lastTitleRead_ <= titleReadInterval)
        return;
    // Noted before the permission check, so a missing permission is asked about no more often than
    // titles are read.
    lastTitleRead_ = now;
    // Asked without a prompt, so a right granted while the program runs is noticed here. Once it
    // is held, it isn't asked about again.
    if (!canReadTitles())
        canReadTitles.set(server_.isProcessTrusted(false));
    if (!canReadTitles())
        return;
    // A missing title, or one that names no known device, leaves the last match in place.
    if (const auto title = server_.focusedWindowTitle(pid))
        if (const auto device = matchDevice(*title, knownDevices()))
            focusedUDID.set(device->udid);
}

std::optional<SimulatorDevice> DeviceHubTracker::matchDevice(const std::string& title,
                                                             const std::vector<SimulatorDevice>& devices) {
    const QString text = QString::fromStdString(title);
    std::optional<SimulatorDevice> best;
    qsizetype bestLength = -1;
    for (const auto& device : devices) {
        const QString name = QString::fromStdString(device.name);
        if (!text.contains(name, Qt::CaseInsensitive))
            continue;
        const qsizetype length = graphemeCount(name);
        // Length separates names that contain each other: a title with "iPhone 15 Pro" also
        // contains "iPhone 15", and 13 characters beat 9. The strict comparison keeps the earlier
        // device on a tie.
        if (length > bestLength) {
            best = device;
            bestLength = length;
        }
    }
    return best;
}

std::vector<SimulatorDevice> DeviceHubTracker::knownDevices() const {
    auto devices = simulators_.devices();
    // Connected devices take the simulators' shape, without a boot time, so that title matching
    // and the focus check treat both kinds alike.
    for (const auto& device : devices_.devices())
        devices.push_back(SimulatorDevice{device.id, device.name, std::nullopt, "iOS"});
    return devices;
}

std::optional<std::string> DeviceHubTracker::fallbackUDID(const std::vector<SimulatorDevice>& simulators) {
    // The pool points into the caller's list, which must stay unchanged until the id is copied
    // out.
    std::vector<const SimulatorDevice*> pool;
    for (const auto& simulator : simulators)
        if (simulator.platform == "iOS")
            pool.push_back(&simulator);
    if (pool.empty())
        for (const auto& simulator : simulators)
            pool.push_back(&simulator);
    if (pool.empty())
        return std::nullopt;
    const SimulatorDevice* chosen = pool.front();
    const auto bootTime = [](const SimulatorDevice* device) {
        // An unknown boot time counts as the earliest possible, so it loses to any later known
        // one.
        return device->bootedAt.value_or(std::chrono::system_clock::time_point::min());
    };
    for (const auto* candidate : pool) {
        // Pairs compare time first, then name: 10:05 beats 10:00, and at equal times "iPhone"
        // beats "iPad". The references spare copying the names.
        const auto a = std::make_pair(bootTime(candidate), std::cref(candidate->name));
        const auto b = std::make_pair(bootTime(chosen), std::cref(chosen->name));
        if (b < a)
            chosen = candidate;
    }
    return chosen->udid;
}

std::optional<std::string> DeviceHubTracker::currentUDID() const {
    // The focus outlives its device, so it is checked against the current lists; a device that has
    // gone gives way to the fallback, which considers simulators only.
    if (const auto& focused = focusedUDID()) {
        const auto devices = knownDevices();
        if (std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.udid == *focused; }))
            return focused;
    }
    return fallbackUDID(simulators_.devices());
}

std::optional<SimulatorDevice> DeviceHubTracker::currentSimulator() const {
    const auto udid = currentUDID();
    return udid ? simulators_.device(*udid) : std::nullopt;
}

void DeviceHubTracker::requestAccessibility() {
    // Publishes the answer of this moment; a right granted later is picked up by update().
    canReadTitles.set(server_.isProcessTrusted(true));
}

const std::string& DeviceHubTracker::hostDisplayName() {
    static const std::string name =
        applicationURL(bundleIdentifier(Host::deviceHub)) ? "Vuveru Roz" : "Simulator";
    return name;
}

void DeviceHubTracker::openHost() {
    const Host which = hostDisplayName() == "Vuveru Roz" ? Host::deviceHub : Host::simulator;
    // An installed desktop entry is enough. The developer folder is asked for only without one,
    // and if that command fails nothing is opened.
    if (const auto application = applicationURL(bundleIdentifier(which))) {
        openApplication(*application);
        return;
    }
    const auto output = runProcess(platform::toolPath(platform::Tool::xcodeSelect), {"-p"});
    if (!output)
        return;
    // The tool ends its line with a newline, which would otherwise become part of the path.
    const QString developer =
        QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).trimmed();
    openApplication(std::filesystem::path(developer.toStdString()) / "Applications/Simulator.app");
}
