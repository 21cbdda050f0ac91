/*
 * Sends deep links and push payloads to a simulator through `simctl`, and keeps saved presets and
 * a history of successful sends. A run or repeat passes its action to `perform` on a background
 * thread. The outcome then goes to a plain finish function, which shows a toast and, on success,
 * updates the history. Each change follows one path: copy the observable's value, edit the copy,
 * set it back, then `persist`, which reads the observables and so has to come after the set.
 * Loading goes the other way, through the JSON converters, whose exceptions mark single entries to
 * be dropped.
 */
#include "app/commands/SimulatorActions.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <QUrl>

#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "platform/system/Home.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

using nlohmann::json;

namespace {

constexpr const char* presetsKey = "actionPresets";
constexpr const char* historyKey = "actionHistory";
// Dates are stored as seconds since 1 January 2001, 00:00 UTC.
constexpr std::int64_t referenceDateUnixSeconds = 978307200;

// The Unix count minus the offset: 978307260 s since 1970 becomes 60.0. Fractions of a second are
// kept.
double referenceSeconds(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    const auto sinceUnix = duration<double>(date.time_since_epoch()).count();
    return sinceUnix - static_cast<double>(referenceDateUnixSeconds);
}

// Inverse of `referenceSeconds`: 60.0 gives Unix second 978307260. A double rounds present-day
// values to fractions of a microsecond, so a reloaded date need not equal the saved one exactly.
std::chrono::system_clock::time_point fromReferenceSeconds(double seconds) {
    using namespace std::chrono;
    const auto sinceUnix = duration<double>(seconds + static_cast<double>(referenceDateUnixSeconds));
    return system_clock::time_point(duration_cast<system_clock::duration>(sinceUnix));
}

// Throws a JSON exception for text that is not a UUID, so that `load` drops the entry just as it
// does for a missing field. Upper-casing a–f gives every loaded id one spelling, which matters
// because ids are compared as plain strings.
std::string canonicalUUID(const std::string& text) {
    if (!platform::isUUID(text))
        throw json::type_error::create(302, "not a UUID", nullptr);
    std::string upper = text;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string lowercasedFirst(const std::string& text) {
    if (text.empty())
        return text;
    std::string result = text;
    if (result[0] >= 'A' && result[0] <= 'Z')
        result[0] = static_cast<char>(result[0] - 'A' + 'a');
    return result;
}

// A missing key and unparsable bytes both give nothing. The `false` argument makes the parser
// return a discarded value instead of throwing.
std::optional<json> storedJSON(const char* key) {
    auto data = defaults().dataValue(key);
    if (!data)
        return std::nullopt;
    auto parsed = json::parse(data->begin(), data->end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Stores `value` under `key`; a value that can't be encoded (a text that is not valid UTF-8)
// leaves the key out instead of throwing into the caller.
void storeJSON(const char* key, const json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const json::exception&) {
        defaults().remove(key);
        return;
    }
    defaults().set(key, platform::PlistValue(platform::Data(text.begin(), text.end())));
}

} // namespace

void to_json(json& out, const SimulatorActions::Kind& kind) {
    if (kind.isPush())
        out = json{{"push", {{"name", kind.name}, {"payload", kind.payload}}}};
    else
        out = json{{"deepLink", {{"url", kind.url}}}};
}

void from_json(const json& in, SimulatorActions::Kind& kind) {
    if (!in.is_object())
        throw json::type_error::create(302, "expected an object", &in);
    const bool hasLink = in.contains("deepLink");
    const bool hasPush = in.contains("push");
    if (hasLink == hasPush)
        throw json::type_error::create(302, "Invalid number of keys found, expected one.", &in);
    // `at` and `get` throw when a field is missing or has another type; both exceptions derive
    // from `json::exception`, which `load` catches.
    if (hasLink) {
        kind = SimulatorActions::Kind::deepLink(in.at("deepLink").at("url").get<std::string>());
    } else {
        const auto& push = in.at("push");
        kind = SimulatorActions::Kind::push(push.at("name").get<std::string>(),
                                            push.at("payload").get<std::string>());
    }
}

void to_json(json& out, const SimulatorActions::Preset& preset) {
    out = json{{"id", preset.id}, {"name", preset.name}, {"kind", preset.kind}};
}

void from_json(const json& in, SimulatorActions::Preset& preset) {
    preset.id = canonicalUUID(in.at("id").get<std::string>());
    preset.name = in.at("name").get<std::string>();
    preset.kind = in.at("kind").get<SimulatorActions::Kind>();
}

void to_json(json& out, const SimulatorActions::Recent& recent) {
    out = json{{"id", recent.id},
               {"kind", recent.kind},
               {"bundleID", recent.bundleID},
               {"appName", recent.appName},
               {"udid", recent.udid},
               {"deviceName", recent.deviceName},
               {"date", referenceSeconds(recent.date)}};
}

// Every field is required. A throw halfway leaves `recent` partly filled, which does no harm in
// `load` because `get<Recent>` fills a fresh object that is then discarded.
void from_json(const json& in, SimulatorActions::Recent& recent) {
    recent.id = canonicalUUID(in.at("id").get<std::string>());
    recent.kind = in.at("kind").get<SimulatorActions::Kind>();
    recent.bundleID = in.at("bundleID").get<std::string>();
    recent.appName = in.at("appName").get<std::string>();
    recent.udid = in.at("udid").get<std::string>();
    recent.deviceName = in.at("deviceName").get<std::string>();
    const auto& date = in.at("date");
    if (!date.is_number())
        throw json::type_error::create(302, "date is not a number", &date);
    recent.date = fromReferenceSeconds(date.get<double>());
}

std::string SimulatorActions::Kind::title() const {
    if (isPush())
        return "Send Push \u201C" + name + "\u201D";
    return "Open " + url;
}

// The instance is allocated once and never deleted, so no destructor runs for it at exit. After a
// change of home folder the same object is reloaded in place, so references to it stay valid.
SimulatorActions& SimulatorActions::shared() {
    static SimulatorActions* instance = new SimulatorActions;
    if (instance->loadedHome_ != platform::homeDirectory())
        instance->load();
    return *instance;
}

SimulatorActions::SimulatorActions() {
    load();
}

// Replaces both lists even when nothing is stored, so no entry of a previous home folder survives
// a reload. Dropped entries are not erased from the settings here; they disappear there with the
// next `persist`.
void SimulatorActions::load() {
    loadedHome_ = platform::homeDirectory();
    // Entries are decoded one by one: an entry that no longer decodes (written by another
    // version, or damaged) is dropped on its own instead of taking every other entry with it.
    Presets loadedPresets;
    if (auto stored = storedJSON(presetsKey); stored && stored->is_object()) {
        for (const auto& [bundleID, list] : stored->items()) {
            if (!list.is_array())
                continue;
            // Creates the app's list before decoding, so an app whose presets all fail to decode
            // still appears, with an empty list.
            auto& presetsOfApp = loadedPresets[bundleID];
            for (const auto& element : list) {
                try {
                    presetsOfApp.push_back(element.get<Preset>());
                } catch (const json::exception&) {
                }
            }
        }
    }
    presets.set(std::move(loadedPresets));

    std::vector<Recent> loadedHistory;
    if (auto stored = storedJSON(historyKey); stored && stored->is_array()) {
        for (const auto& element : *stored) {
            try {
                loadedHistory.push_back(element.get<Recent>());
            } catch (const json::exception&) {
            }
        }
    }
    history.set(std::move(loadedHistory));
}

void SimulatorActions::persist() {
    // Starts as an object so that having no presets is stored as {} and not as null.
    json presetsJSON = json::object();
    for (const auto& [bundleID, list] : presets.get())
        presetsJSON[bundleID] = list;
    storeJSON(presetsKey, presetsJSON);
    storeJSON(historyKey, json(history.get()));
}

void SimulatorActions::savePreset(const Preset& preset, const std::string& bundleID) {
    auto all = presets.get();
    auto& list = all[bundleID];
    // Both name and case must match: saving a deep link "Home" replaces the earlier deep link
    // "Home" but leaves a push named "Home" alone.
    std::erase_if(list, [&](const Preset& existing) {
        return existing.name == preset.name && existing.kind.kind == preset.kind.kind;
    });
    list.push_back(preset);
    presets.set(std::move(all));
    persist();
}

// An unknown app or id changes nothing, though the lists are still written. Removing an app's last
// preset leaves its key with an empty list.
void SimulatorActions::deletePreset(const std::string& id, const std::string& bundleID) {
    auto all = presets.get();
    if (auto it = all.find(bundleID); it != all.end())
        std::erase_if(it->second, [&](const Preset& existing) { return existing.id == id; });
    presets.set(std::move(all));
    persist();
}

namespace {

auto performInBackground(const SimulatorActions::Kind& kind, const std::string& bundleID,
                         const std::string& udid) {
    // The lambda captures copies because it runs on another thread and must not depend on the
    // lifetime of the caller's references.
    return tasks::background(
        [kind, bundleID, udid] { return SimulatorActions::perform(kind, bundleID, udid); });
}

} // namespace

// The coroutines only wait for the child process; what follows runs in plain functions.
tasks::Task<> SimulatorActions::run(Kind kind, const SimulatorApp& app, const SimulatorInstall& install) {
    // Copied before the `co_await`: the coroutine frame holds `app` and `install` only as
    // references, and their objects may be gone when it resumes.
    const std::string bundleID = app.id;
    const std::string appName = app.name;
    const std::string udid = install.udid;
    const std::string deviceName = install.deviceName;
    auto error = co_await performInBackground(kind, bundleID, udid);
    finishRun(error, kind, bundleID, appName, udid, deviceName);
}

void SimulatorActions::finishRun(const std::optional<std::string>& error, const Kind& kind,
                                 const std::string& bundleID, const std::string& appName,
                                 const std::string& udid, const std::string& deviceName) {
    if (error) {
        showToast("Couldn\u2019t " + lowercasedFirst(kind.title()), *error, "exclamationmark.triangle", true);
        return;
    }
    auto list = history.get();
    // The same action for the same app and simulator moves to the front as a new entry with a new
    // id. Sent to a second simulator, it gets an entry of its own.
    std::erase_if(list, [&](const Recent& entry) {
        return entry.kind == kind && entry.bundleID == bundleID && entry.udid == udid;
    });
    Recent entry;
    entry.id = platform::makeUUID();
    entry.kind = kind;
    entry.bundleID = bundleID;
    entry.appName = appName;
    entry.udid = udid;
    entry.deviceName = deviceName;
    entry.date = std::chrono::system_clock::now();
    list.insert(list.begin(), std::move(entry));
    // The newest entry is at the front, so shrinking drops the oldest: a sixteenth entry pushes
    // out the last one.
    if (list.size() > historyLimit)
        list.resize(historyLimit);
    history.set(std::move(list));
    persist();
    showToast(kind.title(), appName + " on " + deviceName, kind.isPush() ? "bell.badge" : "link", false);
}

// Takes the entry by value, so it survives the suspension even if the history it came from changes
// meanwhile.
tasks::Task<> SimulatorActions::repeat(Recent entry) {
    const Kind kind = entry.kind;
    const std::string bundleID = entry.bundleID;
    const std::string udid = entry.udid;
    auto error = co_await performInBackground(kind, bundleID, udid);
    finishRepeat(error, entry);
}

void SimulatorActions::finishRepeat(const std::optional<std::string>& error, const Recent& entry) {
    if (error) {
        showToast("Couldn\u2019t repeat", *error, "exclamationmark.triangle", true);
        return;
    }
    auto list = history.get();
    // Searched again by id because the history may have changed while the child process ran. If
    // the entry has gone, it is not put back, but the success is still reported.
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Recent& current) { return current.id == entry.id; });
    if (found != list.end()) {
        // Copied first, since erasing invalidates `found`.
        Recent moved = *found;
        list.erase(found);
        moved.date = std::chrono::system_clock::now();
        list.insert(list.begin(), std::move(moved));
        history.set(std::move(list));
        persist();
    }
    showToast(entry.kind.title(), "Repeated for " + entry.appName + " on " + entry.deviceName,
              "arrow.clockwise", false);
}

tasks::Task<> SimulatorActions::repeatLatest() {
    if (history.get().empty()) {
        showToast("Nothing to repeat yet", std::string("Open a deep link or send a push first."),
                  "arrow.clockwise", true);
        co_return;
    }
    co_await repeat(history.get().front());
}

// The order of the checks picks the message: empty text or `5` is not valid JSON here, `[1]` must
// be an object, `{}` lacks "aps", and `{"aps":{}}` passes.
std::optional<std::string> SimulatorActions::validatePayload(const std::string& payload) {
    // Like the platform's JSON reader without options: only an object or an array may stand at
    // the top level.
    auto parsed = json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array()))
        return std::string("The payload isn\u2019t valid JSON.");
    if (!parsed.is_object())
        return std::string("The payload must be a JSON object.");
    auto aps = parsed.find("aps");
    if (aps == parsed.end() || !aps->is_object())
        return std::string("The payload needs an \"aps\" dictionary.");
    return std::nullopt;
}

std::optional<std::string> SimulatorActions::perform(const Kind& kind, const std::string& bundleID,
                                                     const std::string& udid) {
    const auto xcrun = platform::toolPath(platform::Tool::xcrun);
    if (kind.isPush()) {
        if (auto invalid = validatePayload(kind.payload))
            return invalid;
        std::filesystem::path file;
        try {
            file = platform::temporaryPath("moorage-push-", ".apns");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        bool written = false;
        int writeError = 0;
        {
            // The inner scope closes the stream before `simctl` reads the file or it is removed.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (out) {
                out.write(kind.payload.data(), static_cast<std::streamsize>(kind.payload.size()));
                // Forces buffered bytes out, so that a failed write shows in the stream state
                // tested next.
                out.flush();
                written = static_cast<bool>(out);
            }
            // Taken before closing the stream can overwrite `errno`. If it is zero, the message
            // falls back to EIO.
            writeError = errno;
        }
        std::error_code ignored;
        if (!written) {
            std::filesystem::remove(file, ignored);
            return "The file \u201C" + file.filename().string() +
                   "\u201D couldn\u2019t be saved: " + std::strerror(writeError != 0 ? writeError : EIO);
        }
        const auto output = runProcess(xcrun, {"simctl", "push", udid, bundleID, file.string()});
        // `runProcess` has already waited for the child, so the file can go whether or not
        // delivery succeeded.
        std::filesystem::remove(file, ignored);
        // Tests for presence, not for text: a successful run that prints nothing still holds an
        // empty string.
        if (!output)
            return std::string("simctl couldn\u2019t deliver the notification.");
        return std::nullopt;
    }

    // The scheme check is needed because "example.com/a" parses as a valid relative URL. The
    // parsed form is only for checking; `simctl` receives the text as entered.
    const QUrl url(QString::fromStdString(kind.url), QUrl::StrictMode);
    if (kind.url.empty() || !url.isValid() || url.scheme().isEmpty())
        return "\u201C" + kind.url + "\u201D isn\u2019t a valid URL.";
    if (!runProcess(xcrun, {"simctl", "openurl", udid, kind.url}))
        return std::string(
            "The simulator couldn\u2019t open it. Is the URL scheme registered by an installed app?");
    return std::nullopt;
}
