/*
 * Turns requests for a connected device into argument lists for `xcrun devicectl` and reduces the
 * outcome to a bool or a parsed list. Unsuitable URLs and file types are rejected before a child
 * process starts. The only state is a process-wide map of applied status bar presets, changed
 * after the command has succeeded and under its mutex. apps() is the one function that reads the
 * tool's output, as JSON, and it answers failures with an empty list.
 */
#include "app/commands/PhysicalDeviceTools.h"

#include <algorithm>

#include <QCollator>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"

using commandtext::runsOK;

namespace PhysicalDeviceTools {

std::string rawValue(StatusBarPreset preset) {
    switch (preset) {
    case StatusBarPreset::screenshot:
        return "screenshot";
    case StatusBarPreset::lowBattery:
        return "low-battery";
    case StatusBarPreset::noService:
        return "no-service";
    case StatusBarPreset::charging:
        return "charging";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "screenshot";
}

std::optional<StatusBarPreset> statusBarPresetFromRawValue(const std::string& raw) {
    // Searches through rawValue(), so both directions share one table of words. A new preset must
    // also join allStatusBarPresets, or its word won't be recognised here. The match is
    // case-sensitive: "charging" works, "Charging" doesn't.
    for (const auto preset : allStatusBarPresets)
        if (rawValue(preset) == raw)
            return preset;
    return std::nullopt;
}

std::map<std::string, StatusBarPreset>& appliedPresets() {
    // Built on the first call, which the language makes thread-safe. That covers construction
    // alone: the returned reference is unguarded, so the caller must hold the lock for as long as
    // it uses the map.
    static std::map<std::string, StatusBarPreset> presets;
    return presets;
}

std::mutex& appliedPresetsLock() {
    static std::mutex lock;
    return lock;
}

std::optional<StatusBarPreset> appliedPreset(const std::string& deviceID) {
    // Held until the return value has been copied out; neither the iterator nor a reference into
    // the map leaves the function.
    const std::lock_guard guard(appliedPresetsLock());
    const auto& presets = appliedPresets();
    const auto found = presets.find(deviceID);
    if (found == presets.end())
        return std::nullopt;
    return found->second;
}

bool applyStatusBarPreset(StatusBarPreset preset, const std::string& deviceID, bool remember) {
    if (!runsOK({"devicectl", "device", "simulate", "statusBar", "preset", "--device", deviceID,
                 rawValue(preset), "-q"}))
        return false;
    // The lock is taken after the child has ended, so a slow device doesn't block readers. Without
    // `remember` an earlier record stays: with charging recorded, a temporary screenshot preset
    // leaves charging in the map, ready to be applied again.
    if (remember) {
        const std::lock_guard guard(appliedPresetsLock());
        appliedPresets()[deviceID] = preset;
    }
    return true;
}

bool clearStatusBar(const std::string& deviceID) {
    if (!runsOK({"devicectl", "device", "simulate", "statusBar", "clear", "--device", deviceID, "-q"}))
        return false;
    const std::lock_guard guard(appliedPresetsLock());
    // Erasing a device without a record does nothing, so clearing twice is harmless.
    appliedPresets().erase(deviceID);
    return true;
}

bool openURL(const std::string& text, const std::string& deviceID) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // A bare host such as "example.com" parses as a relative path with no scheme and is refused
    // here.
    if (text.empty() || !url.isValid() || url.scheme().isEmpty())
        return false;
    // The text parsed as it stands, so it is the URL's absolute form.
    return runsOK({"devicectl", "device", "process", "openURL", "--device", deviceID, text, "-q"});
}

bool screenshot(const std::string& deviceID, const std::filesystem::path& destination) {
    if (!runsOK({"devicectl", "device", "capture", "screenshot", "--device", deviceID, "--destination",
                 destination.string(), "-q"}))
        return false;
    // A successful exit alone isn't enough; callers go on to use the file, so it must exist.
    return itemExists(destination);
}

bool install(const std::filesystem::path& bundle, const std::string& deviceID) {
    if (commandtext::lowercaseExtension(bundle.string()) != "app")
        return false;
    return runsOK({"devicectl", "device", "install", "app", "--device", deviceID,
                   commandtext::plainPath(bundle.string()), "-q"});
}

bool installProfile(const std::filesystem::path& file, const std::string& deviceID) {
    const auto extension = commandtext::lowercaseExtension(file.string());
    // The extension is compared without its dot and already in lower case, so "Team.MobileConfig"
    // passes.
    if (extension != "mobileconfig" && extension != "mobileprovision")
        return false;
    return runsOK({"devicectl", "device", "profile", "install", "--device", deviceID, file.string(), "-q"});
}

namespace {

std::optional<DeviceApp> parseApp(const nlohmann::json& element) {
    // Gives a pointer into `element`, or null when the member is missing or isn't a string, so a
    // wrongly typed field counts as absent instead of throwing. The pointer is valid as long as
    // `element` is.
    const auto string = [&](const char* key) -> const std::string* {
        const auto found = element.find(key);
        return found != element.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    const auto* identifier = string("bundleIdentifier");
    if (identifier == nullptr)
        return std::nullopt;
    // Only a boolean true hides the app; a missing flag or one of another type keeps it in the
    // list.
    if (const auto hidden = element.find("hidden");
        hidden != element.end() && hidden->is_boolean() && hidden->get<bool>())
        return std::nullopt;
    DeviceApp app;
    app.id = *identifier;
    std::vector<std::string> parts;
    if (const auto* version = string("version"))
        parts.push_back(*version);
    if (const auto* build = string("bundleVersion"))
        parts.push_back("(" + *build + ")");
    std::string version;
    // Joins what is there with a space: "2.1" and "45" give "2.1 (45)", a build alone gives
    // "(45)". With neither, the text stays empty and app.version stays unset.
    for (std::size_t i = 0; i < parts.size(); ++i)
        version += (i == 0 ? "" : " ") + parts[i];
    if (!version.empty())
        app.version = version;
    const auto* name = string("name");
    // The identifier stands in for a missing name, so sorting and display have text to work with.
    app.name = name != nullptr ? *name : *identifier;
    if (const auto* url = string("url"))
        app.bundleURL = *url;
    return app;
}

} // namespace

std::vector<DeviceApp> apps(const std::string& deviceID, bool requireContainerAccess) {
    std::vector<std::string> arguments = {"devicectl", "device", "info", "apps", "--device", deviceID};
    if (requireContainerAccess)
        arguments.push_back("--require-container-access");
    // The "-" after --json-output sends the JSON to standard output, from which runProcess()
    // collects it.
    for (const char* word : {"--json-output", "-", "-q"})
        arguments.push_back(word);
    const auto output = runProcess(commandtext::xcrun(), arguments);
    if (!output)
        return {};
    // With exceptions turned off, malformed text gives a discarded value. is_object() is false for
    // it, so the result stays empty.
    const auto json = nlohmann::json::parse(*output, nullptr, false);
    std::vector<DeviceApp> result;
    if (json.is_object() && json.contains("result") && json["result"].is_object() &&
        json["result"].contains("apps") && json["result"]["apps"].is_array()) {
        const auto& elements = json["result"]["apps"];
        // All or nothing for the shape: one element that isn't an object drops the whole listing.
        // An object that parseApp() turns down is merely skipped.
        if (std::all_of(elements.begin(), elements.end(), [](const auto& e) { return e.is_object(); }))
            for (const auto& element : elements)
                if (auto app = parseApp(element))
                    result.push_back(std::move(*app));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(), [&](const DeviceApp& a, const DeviceApp& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return result;
}

bool launch(const std::string& bundleID, const std::string& deviceID,
            const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            bool terminateExisting) {
    std::vector<std::string> command = {"devicectl", "device", "process", "launch",
                                        "--device",  deviceID, "-q"};
    if (terminateExisting)
        command.push_back("--terminate-existing");
    if (!environment.empty()) {
        try {
            // std::map keeps the keys sorted, and dump() writes compact text.
            const nlohmann::json object(environment);
            // dump() throws on invalid UTF-8, so it runs before the flag is added. In the other
            // order a failure would leave --environment-variables without its value, and the tool
            // would take the bundle identifier for it.
            auto text = object.dump();
            command.push_back("--environment-variables");
            command.push_back(std::move(text));
        } catch (const nlohmann::json::exception&) {
            // Text that is no UTF-8 makes no JSON: the launch goes ahead without the variables.
        }
    }
    command.push_back(bundleID);
    // Ends the tool's own options, so an app argument such as "-q" reaches the app. It is added
    // even when there are no arguments.
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runsOK(command);
}

// A small state machine over code points. UTF-32 keeps characters beyond 16 bits whole. Quotes
// group without separating: -a "b c"d gives two arguments, -a and b cd.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> result;
    std::u32string current;
    // Holds the quote character that opened the group; just the same one closes it, so the
    // apostrophe in "it's" is kept as text.
    std::optional<char32_t> quote;
    const auto flush = [&] {
        // Drops empty pieces, which covers runs of white space as well as an empty pair of quotes.
        if (!current.empty())
            result.push_back(
                QString::fromUcs4(current.data(), static_cast<qsizetype>(current.size())).toStdString());
        current.clear();
    };
    for (const auto c : QString::fromStdString(text).toUcs4()) {
        if (quote) {
            if (c == *quote)
                quote.reset();
            else
                current += c;
        } else if (c == U'"' || c == U'\'') {
            quote = c;
        } else if (QChar::isSpace(c)) {
            flush();
        } else {
            current += c;
        }
    }
    // Delivers the last argument, which has no white space after it. An unclosed quote runs to the
    // end of the line: a "b c gives a and b c.
    flush();
    return result;
}

} // namespace PhysicalDeviceTools
