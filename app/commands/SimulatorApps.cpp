/*
 * Builds the list of booted simulators and their user apps from simctl output and files on disk,
 * and publishes it for the main thread. The shared model starts a loop that awaits refresh(),
 * which runs scanner_ in the background and puts the two halves of its result into apps and
 * devices. Since refresh() can also be called on request, scans may overlap, and the counters
 * startedScans_ and storedScan_ decide whose result is kept. The icon path found during a scan is
 * loaded and drawn only when icon() is asked for it.
 */
#include "app/commands/SimulatorApps.h"

#include <algorithm>

#include <sys/stat.h>

#include <QCollator>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/PropertyList.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/MainThread.h"

using platform::PlistValue;

// Neither installs nor version is written, so an app read back has its devices but an empty
// installs list until a scan supplies one.
void to_json(nlohmann::json& json, const SimulatorApp& app) {
    json = nlohmann::ordered_json{
        {"id", app.id}, {"name", app.name}, {"bundleFolder", app.bundleFolder}, {"devices", app.devices}};
    if (app.iconPath)
        json["iconPath"] = *app.iconPath;
}

void from_json(const nlohmann::json& json, SimulatorApp& app) {
    // Clears an object that is being reused, so an old iconPath, version or installs list can't
    // survive beside the new values. If a required key then throws, the object stays partly
    // filled.
    app = SimulatorApp{};
    app.id = json.at("id").get<std::string>();
    app.name = json.at("name").get<std::string>();
    app.bundleFolder = json.at("bundleFolder").get<std::string>();
    app.devices = json.at("devices").get<std::vector<std::string>>();
    // A null value counts as absent, while a value of another type throws as it does for the
    // required keys.
    if (auto it = json.find("iconPath"); it != json.end() && !it->is_null())
        app.iconPath = it->get<std::string>();
}

SimulatorApps& SimulatorApps::shared() {
    // The static initializer runs once, so only one loop is started here. The model is never
    // deleted, which keeps static destruction from ending it while tasks still use it.
    static SimulatorApps* instance = [] {
        auto* model = new SimulatorApps;
        model->startLoop();
        return model;
    }();
    return *instance;
}

void SimulatorApps::startLoop() {
    // The lambda takes the model as a parameter because a coroutine copies its parameters into its
    // frame. A captured pointer would live in the temporary lambda object, which is gone by the
    // time the loop resumes.
    owner_.hold([](SimulatorApps* self) -> tasks::Task<> {
        for (;;) {
            co_await self->refresh();
            // The pause begins after the scan has ended, so a scan of 3 seconds gives a period of
            // about 13 seconds and the loop never overlaps itself.
            co_await self->owner_.sleep(tasks::Clock::shared(), std::chrono::seconds(10));
        }
    }(this));
}

tasks::Task<> SimulatorApps::refresh() {
    // Taken before the first suspension, so numbers follow the order in which scans start. The
    // first is 1, which leaves 0 in storedScan_ to mean that nothing has been stored.
    const auto number = ++startedScans_;
    auto result = co_await owner_.guard(tasks::background(scanner_));
    // If scans 1 and 2 overlap and 2 finishes first, storedScan_ is 2. Scan 1 then finds 1 < 2 and
    // leaves the lists alone.
    if (number < storedScan_)
        co_return;
    storedScan_ = number;
    apps.set(std::move(result.first));
    devices.set(std::move(result.second));
}

tasks::Task<> SimulatorApps::firstScan() {
    // True only while the first scans are still running. The refresh started here gets a later
    // number, so on its return either its own result or a newer one has been stored.
    if (startedScans_ > 0 && storedScan_ == 0)
        co_await refresh();
}

// Searches for the name anywhere in the identifier, so one ending in "watchOS-10-0" gives
// "watchOS". An identifier with none of the three names counts as iOS.
std::string SimulatorApps::platformOf(const std::string& runtime) {
    if (runtime.find("watchOS") != std::string::npos)
        return "watchOS";
    if (runtime.find("tvOS") != std::string::npos)
        return "tvOS";
    if (runtime.find("xrOS") != std::string::npos)
        return "xrOS";
    return "iOS";
}

namespace {

// The largest app icon file that is read.
constexpr std::uintmax_t maxIconFileSize = 32u << 20;

std::optional<std::filesystem::path> urlPath(const PlistValue* value) {
    if (value == nullptr || value->string() == nullptr)
        return std::nullopt;
    const QUrl url(QString::fromStdString(*value->string()), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    if (url.isLocalFile())
        return url.toLocalFile().toStdString();
    return url.path().toStdString();
}

// Null stands for a missing key as well as for a value that isn't a string, so callers need one
// check for both.
const std::string* stringMember(const PlistValue& dict, const char* key) {
    const auto* value = dict.find(key);
    return value != nullptr ? value->string() : nullptr;
}

} // namespace

// Works in three passes: the booted devices, then the apps of each device, then the groups that
// apps share. When the device list can't be had, the result is an empty pair, which refresh()
// stores like any other.
SimulatorApps::Scan SimulatorApps::scan() {
    const auto xcrun = platform::toolPath(platform::Tool::xcrun);
    const auto listed = runProcess(xcrun, {"simctl", "list", "devices", "booted", "-j"});
    if (!listed)
        return {};
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // catches.
    nlohmann::json json = nlohmann::json::parse(*listed, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return {};
    const auto runtimes = json.find("devices");
    if (runtimes == json.end() || !runtimes->is_object())
        return {};
    // Checks the whole shape before anything is recorded, so the loop below can call find() on
    // each device without testing it. One malformed runtime rejects the entire list.
    for (const auto& [runtime, list] : runtimes->items()) {
        if (!list.is_array())
            return {};
        for (const auto& device : list)
            if (!device.is_object())
                return {};
    }

    struct Recorded {
        std::string name;
        std::string platform;
    };
    // Keyed by UDID, so a device listed twice is recorded once, with the later entry winning. It
    // also yields the UDIDs in sorted order, which settles ties in the sort by name below.
    std::map<std::string, Recorded> recorded;
    for (const auto& [runtime, list] : runtimes->items()) {
        const auto platformName = platformOf(runtime);
        for (const auto& device : list) {
            const auto udid = device.find("udid");
            if (udid == device.end() || !udid->is_string())
                continue;
            const auto name = device.find("name");
            const std::string id = udid->get<std::string>();
            recorded[id] = {name != device.end() && name->is_string() ? name->get<std::string>() : id,
                            platformName};
        }
    }
    std::vector<std::string> order;
    for (const auto& [udid, info] : recorded)
        order.push_back(udid);
    // Two simulators both named "iPhone 15" keep their UDID order, so the list doesn't change its
    // order between scans.
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return recorded[a].name < recorded[b].name; });

    std::map<std::string, SimulatorApp> accumulator;
    for (const auto& udid : order) {
        // A simulator whose app list fails or can't be parsed adds no apps, but it still appears
        // among the devices at the end.
        const auto output = runProcess(xcrun, {"simctl", "listapps", udid});
        if (!output)
            continue;
        const auto plist = platform::parseAnyPlist(*output);
        if (!plist || plist->dictionary() == nullptr)
            continue;
        const auto& entries = *plist->dictionary();
        // One entry that isn't a dictionary discards this simulator's whole app list, not just
        // that entry.
        if (std::any_of(entries.begin(), entries.end(),
                        [](const auto& e) { return e.second.dictionary() == nullptr; }))
            continue;
        for (const auto& [bundleID, info] : entries) {
            const auto* type = stringMember(info, "ApplicationType");
            const auto* path = stringMember(info, "Path");
            if (type == nullptr || *type != "User" || path == nullptr)
                continue;
            // The display name comes before the bundle name, and the bundle identifier is used
            // when neither is a string.
            std::string candidate = bundleID;
            if (const auto* display = stringMember(info, "CFBundleDisplayName"))
                candidate = *display;
            else if (const auto* bundleName = stringMember(info, "CFBundleName"))
                candidate = *bundleName;

            // The first simulator in order that has the app sets its name, folder and icon. Later
            // ones only add an install, so the icon search on disk runs once per bundle
            // identifier.
            auto [it, isNew] = accumulator.try_emplace(bundleID);
            SimulatorApp& app = it->second;
            if (isNew) {
                app.id = bundleID;
                app.name = candidate;
                app.bundleFolder = std::filesystem::path(*path).filename().string();
                app.iconPath = iconPath(*path);
            }
            // Nothing between here and the push to installs may skip the rest of the pass, or the
            // same index would no longer mean the same simulator in both lists.
            app.devices.push_back(udid);
            SimulatorInstall install;
            install.udid = udid;
            install.deviceName = recorded[udid].name;
            install.bundle = *path;
            install.dataContainer = urlPath(info.find("DataContainer"));
            if (const auto* groups = info.find("GroupContainers");
                groups != nullptr && groups->dictionary()) {
                // A single value that isn't a string drops all group containers of this install.
                // When all are strings, a URL that can't be read leaves out only its own group.
                const bool allStrings =
                    std::all_of(groups->dictionary()->begin(), groups->dictionary()->end(),
                                [](const auto& g) { return g.second.string() != nullptr; });
                if (allStrings) {
                    for (const auto& [group, url] : *groups->dictionary())
                        if (auto folder = urlPath(&url))
                            install.groupContainers.emplace(group, *folder);
                }
            }
            app.installs.push_back(std::move(install));
            // The first install that names a version supplies it. "1.2" with build "45" gives "1.2
            // (45)", and a build alone gives "(45)".
            if (!app.version) {
                std::vector<std::string> parts;
                if (const auto* shortVersion = stringMember(info, "CFBundleShortVersionString"))
                    parts.push_back(*shortVersion);
                if (const auto* build = stringMember(info, "CFBundleVersion"))
                    parts.push_back("(" + *build + ")");
                if (!parts.empty())
                    app.version = parts.size() == 2 ? parts[0] + " " + parts[1] : parts[0];
            }
        }
    }

    // Counts after all simulators have been read, because an app found early may share a group
    // with one found later. The UDID is part of the key, so two apps with group "g" on simulator U
    // give "U g" the count 2, while one app with "g" on two simulators gives two counts of 1.
    std::map<std::string, int> groupCounts;
    for (const auto& [id, app] : accumulator)
        for (const auto& install : app.installs)
            for (const auto& [group, folder] : install.groupContainers)
                ++groupCounts[install.udid + " " + group];
    for (auto& [id, app] : accumulator)
        for (auto& install : app.installs)
            for (const auto& [group, folder] : install.groupContainers)
                if (groupCounts[install.udid + " " + group] > 1)
                    install.sharedGroups.insert(group);

    Scan result;
    // Moves the apps out in order of bundle identifier, which the stable sort below keeps for
    // equal names. The accumulator must not be read after this.
    for (auto& [id, app] : accumulator)
        result.first.push_back(std::move(app));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        result.first.begin(), result.first.end(), [&](const SimulatorApp& a, const SimulatorApp& b) {
            return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
        });
    for (const auto& udid : order)
        result.second.push_back({udid, recorded[udid].name, bootedAt(udid), recorded[udid].platform});
    return result;
}

// Takes the modification time of the simulator's syslog.pid as its boot time, and gives nothing
// when that file can't be examined.
std::optional<std::chrono::system_clock::time_point> SimulatorApps::bootedAt(const std::string& udid) {
    const auto file =
        homeDirectory() / "Library" / "Developer/CoreSimulator/Devices/" / udid / "data/var/run/syslog.pid";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Tries the icon names listed in Info.plist first, then falls back to the biggest matching PNG at
// the top level of the bundle.
std::optional<std::string> SimulatorApps::iconPath(const std::filesystem::path& bundlePath) {
    std::vector<std::string> names;
    if (auto info = platform::readPlistFile(bundlePath / "Info.plist")) {
        const auto* icons = info->find("CFBundleIcons");
        const auto* primary = icons != nullptr ? icons->find("CFBundlePrimaryIcon") : nullptr;
        const auto* files = primary != nullptr ? primary->find("CFBundleIconFiles") : nullptr;
        if (files != nullptr && files->array() != nullptr) {
            const auto& list = *files->array();
            if (std::all_of(list.begin(), list.end(),
                            [](const PlistValue& v) { return v.string() != nullptr; }))
                for (const auto& name : list)
                    names.push_back(*name.string());
        }
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        for (const char* suffix : {"@3x.png", "@2x.png", ".png"}) {
            const auto candidate = bundlePath / (*name + suffix);
            std::error_code error;
            if (std::filesystem::exists(candidate, error))
                return candidate.string();
        }
    }
    std::optional<std::string> best;
    std::uintmax_t bestSize = 0;
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(bundlePath, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    // Directory order is unspecified. Sorting makes the choice repeatable: only a strictly larger
    // file replaces the best one, so the first path wins a tie.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const auto name = entry.filename().string();
        if (!name.starts_with("AppIcon") || !name.ends_with(".png"))
            continue;
        std::error_code sizeError;
        auto size = std::filesystem::file_size(entry, sizeError);
        // A file whose size can't be read counts as 0 bytes, so it is chosen only if no larger
        // candidate follows.
        if (sizeError)
            size = 0;
        if (!best || size > bestSize) {
            best = entry.string();
            bestSize = size;
        }
    }
    return best;
}

QIcon SimulatorApps::icon(const SimulatorApp& app) {
    // A new icon path makes a new entry, but a changed file under the same path keeps showing the
    // cached picture.
    const auto key = app.id + "|" + app.iconPath.value_or("");
    if (auto it = iconCache_.find(key); it != iconCache_.end())
        return it->second;
    QIcon result;
    QImage loaded;
    // The icon file lies in the app's bundle, which anything may have put there: read bounded, and
    // only when it is a regular file.
    const auto bytes =
        app.iconPath ? platform::readFile(*app.iconPath, maxIconFileSize) : std::optional<std::string>();
    // The read limit of 32 MiB keeps the size well within int. Missing, unreadable and undecodable
    // files all end in the fallback symbol.
    if (bytes &&
        loaded.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))) {
        // 16 points, drawn at the scales a screen may ask for, clipped to a rounded rectangle.
        for (int scale : {1, 2, 3}) {
            // Scale 3 gives 48 pixels a side and a corner radius of 10.8. The source is stretched
            // to the square, whatever its own proportions.
            const int side = 16 * scale;
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, side, side), 3.6 * scale, 3.6 * scale);
            painter.setClipPath(clip);
            painter.drawImage(QRectF(0, 0, side, side), loaded);
            // Drawing has to be finished before the image is converted to a pixmap.
            painter.end();
            result.addPixmap(QPixmap::fromImage(image));
        }
    } else {
        result = symbols::symbolIcon("app.dashed", Qt::gray, 32);
        // If the symbol can't be made either, a transparent square keeps the place of the icon.
        if (result.isNull()) {
            QPixmap empty(16, 16);
            empty.fill(Qt::transparent);
            result = QIcon(empty);
        }
    }
    iconCache_.emplace(key, result);
    return result;
}

// Returns a copy, which stays valid when the next scan replaces the list.
std::optional<SimulatorDevice> SimulatorApps::device(const std::string& udid) const {
    for (const auto& simulator : devices())
        if (simulator.udid == udid)
            return simulator;
    return std::nullopt;
}
