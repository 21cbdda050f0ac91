/*
 * Runs the dialogs for physical devices and simulators: they ask on the main thread, check the
 * answer, do the slow tool work in the background and toast the result. Recent URLs and the launch
 * options of an app are kept in defaults(), so the next dialog opens with them. Pop-ups answer
 * identifiers or codes, which are looked up in the list that filled them before use. The parsing,
 * matching and title functions open no dialog themselves and only prepare or interpret its values.
 */
#include "app/flows/DeviceDialogs.h"
#include "platform/tasks/MainThread.h"

#include <algorithm>

#include <QUrl>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "app/commands/Toast.h"
#include "app/flows/RunOnTargets.h"
#include "app/tracking/RunningAppPoll.h"
#include "netplan/HostName.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/ToolPaths.h"

namespace flows {

namespace {

constexpr const char* recentURLsKey = "physicalDevice.recentURLs";

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Gives the position of the first match. Besides preselecting items it checks pop-up answers: a
// value outside the list gives nothing, and the callers then stop.
std::optional<std::size_t> indexOf(const std::vector<std::string>& options, const std::string& value) {
    const auto found = std::find(options.begin(), options.end(), value);
    if (found == options.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - options.begin());
}

} // namespace

// A missing key gives an empty list, and stored values that aren't strings are skipped.
std::vector<std::string> recentURLs() {
    std::vector<std::string> list;
    if (auto array = defaults().arrayValue(recentURLsKey))
        for (const auto& value : *array)
            if (const auto* text = value.string())
                list.push_back(*text);
    return list;
}

// Puts the new URL first and drops its older copy, keeping eight at most: "b" with a, b, c gives
// b, a, c. With eight other entries stored, the new one and the first seven remain, and the oldest
// falls off.
std::vector<std::string> updatedRecentURLs(const std::string& url, const std::vector<std::string>& recent) {
    std::vector<std::string> list{url};
    for (const auto& entry : recent)
        if (entry != url && list.size() < 8)
            list.push_back(entry);
    return list;
}

// Asks for a URL, remembers it and opens it on the device. The list read before the dialog both
// fills the combo box and is the base of the updated one.
tasks::Task<> openURLOnDevice(PhysicalDevice device) {
    const auto recent = recentURLs();
    dialogs::AlertRequest request;
    request.message = "Open a URL on " + device.name;
    request.informativeText =
        "Custom schemes open their app; universal links open the app with the associated domain.";
    dialogs::AlertField field;
    field.kind = dialogs::AlertField::Kind::comboBox;
    field.options = recent;
    field.placeholder = std::string(exampleScheme) + "://orders/42 or https://…";
    field.value = recent.empty() ? "" : recent.front();
    field.width = 320;
    request.fields.push_back(field);
    request.focus = 0;
    request.buttons = {"Open", "Cancel"};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0 || answer.values.empty())
        co_return;
    const std::string text = trimSpacesAndTabs(answer.values.front());
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Strict parsing alone is not enough: "orders/42" is a valid relative URL, so a missing scheme
    // is checked separately.
    if (text.empty() || !url.isValid() || url.scheme().isEmpty()) {
        showToast("That isn’t a URL",
                  "Include the scheme, like " + std::string(exampleScheme) + ":// or https://", "link", true);
        co_return;
    }
    platform::PlistValue::Array stored;
    for (const auto& entry : updatedRecentURLs(text, recent))
        stored.emplace_back(entry);
    // Stored before the URL is opened, so an address that fails to open is still offered next
    // time.
    defaults().set(recentURLsKey, platform::PlistValue(std::move(stored)));
    const std::string id = device.id;
    co_await runOnDevice("Opened on " + device.name, device,
                         [text, id] { return PhysicalDeviceTools::openURL(text, id); });
}

// Listing the apps takes place before any dialog appears, so the toast shows at once that the
// command was taken.
tasks::Task<> launchAppOnDevice(PhysicalDevice device) {
    showToast("Loading apps on " + device.name + "…", std::nullopt, "play.fill", false);
    co_await launchOnDevice(device);
}

// Splits the text into words and cuts each at its first equals sign: "A=1 B=x=y" gives A the value
// "1" and B the value "x=y". "KEY=" gives an empty value, while words without an equals sign or
// starting with one are skipped. A repeated name keeps its last value. Line breaks become spaces
// before the split, so a break inside quotes turns into a space too.
std::map<std::string, std::string> parseEnvironment(const std::string& text) {
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::map<std::string, std::string> variables;
    for (const auto& word : PhysicalDeviceTools::splitArguments(flat)) {
        const auto equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        variables[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return variables;
}

// With one argument and no variables this reads "1 argument, 0 variables"; with neither, the toast
// has no detail line.
std::optional<std::string> launchDetail(std::size_t arguments, std::size_t variables) {
    if (arguments == 0 && variables == 0)
        return std::nullopt;
    return plural(arguments, "argument") + ", " + plural(variables, "variable");
}

// Lists the device's apps, lets the user pick one with its options, stores the choice and launches
// it. The lists of titles and identifiers run parallel to the apps, so one index serves all three;
// they must be filled in the same order.
tasks::Task<> launchOnDevice(PhysicalDevice device) {
    const std::string id = device.id;
    const auto apps = co_await tasks::background([id] { return PhysicalDeviceTools::apps(id, true); });
    if (apps.empty()) {
        showToast("No apps to launch", "Apps you run from Xcode show up here.", "play.fill", true);
        co_return;
    }
    // The pop-up is keyed by bundle identifier: apps may share a display name.
    std::vector<std::string> titles, ids;
    for (const auto& app : apps) {
        titles.push_back(app.name);
        ids.push_back(app.id);
    }
    // Stays at the first app when none was launched before or the last one is no longer on the
    // device. The list is not empty here, so the index is valid.
    std::size_t selected = 0;
    if (auto last = defaults().stringValue("launch.lastApp"))
        if (auto at = indexOf(ids, *last))
            selected = *at;
    // The stored options of an app: arguments, environment, restart ("1"/"0").
    auto storedOptions = [](const std::string& bundleID) {
        // For the identifier "com.example.app" the keys are "launch.com.example.app.arguments" and
        // so on. Without stored values the texts are empty and restart is on.
        const std::string prefix = "launch." + bundleID + ".";
        return std::vector<std::string>{defaults().stringValue(prefix + "arguments").value_or(""),
                                        defaults().stringValue(prefix + "environment").value_or(""),
                                        defaults().boolValue(prefix + "restart").value_or(true) ? "1" : "0"};
    };
    const auto options = storedOptions(ids[selected]);
    dialogs::AlertRequest request;
    request.message = "Launch an app on " + device.name;
    request.informativeText =
        "Arguments are split at spaces; quote values with spaces. Environment variables as KEY=value.";
    using Kind = dialogs::AlertField::Kind;
    dialogs::AlertField popUp{Kind::popUp, "App:", ids[selected], "", titles};
    popUp.optionValues = ids;
    dialogs::AlertField argumentsField{Kind::text, "Arguments:", options[0],
                                       "-FIRDebugEnabled -UITestMode YES"};
    dialogs::AlertField environmentField{Kind::text, "Environment:", options[1],
                                         "API_ENV=staging LOG_LEVEL=debug"};
    argumentsField.width = environmentField.width = 240;
    request.fields = {
        popUp,
        argumentsField,
        environmentField,
        {Kind::checkbox, "Restart if it’s running", options[2], "", {}},
    };
    // Counts from the first field, so 1 is the arguments field, past the pop-up.
    request.focus = 1;
    // Choosing another app replaces both fields and the checkbox with that app's stored values.
    request.onChange =
        [storedOptions](std::size_t field,
                        const std::vector<std::string>& values) -> std::optional<std::vector<std::string>> {
        // Only a change of the pop-up, field 0, loads stored values; an edit in the other fields
        // returns nothing, which keeps it from being overwritten. The count of four must follow
        // the number of fields in the request.
        if (field != 0 || values.size() != 4)
            return std::nullopt;
        // The pop-up's value is a bundle identifier, because its option values are the identifiers
        // and not the titles, so it can be used for the keys directly.
        auto loaded = storedOptions(values[0]);
        return std::vector<std::string>{values[0], loaded[0], loaded[1], loaded[2]};
    };
    request.buttons = {"Launch", "Cancel"};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0 || answer.values.size() < 4)
        co_return;
    const auto chosen = indexOf(ids, answer.values[0]);
    if (!chosen)
        co_return;
    const DeviceApp& target = apps[*chosen];
    const std::string argumentsText = answer.values[1];
    const std::string environmentText = answer.values[2];
    const bool restart = answer.values[3] == "1";
    // The options are stored before the launch, so they come back even after a failed one, for
    // example on a locked device. The texts are kept as typed and not as parsed, so quotes and
    // spacing reappear unchanged in the fields.
    defaults().set("launch.lastApp", target.id);
    defaults().set("launch." + target.id + ".arguments", argumentsText);
    defaults().set("launch." + target.id + ".environment", environmentText);
    defaults().set("launch." + target.id + ".restart", restart);
    const auto arguments = PhysicalDeviceTools::splitArguments(argumentsText);
    const auto environment = parseEnvironment(environmentText);
    // An app without a display name is named by its identifier in the toasts.
    const std::string name = target.name.empty() ? target.id : target.name;
    const std::string bundleID = target.id;
    const bool ok = co_await tasks::background([bundleID, id, arguments, environment, restart] {
        return PhysicalDeviceTools::launch(bundleID, id, arguments, environment, restart);
    });
    if (ok)
        showToast("Launched " + name, launchDetail(arguments.size(), environment.size()), "play.fill", false);
    else
        showToast("Couldn’t launch " + name, "Is " + device.name + " unlocked?", "play.fill", true);
}

// Cancelling the panel ends the flow without a toast. Success means that the tool handed the
// profile over; the toast therefore points to the step that may remain on the device.
tasks::Task<> installProfileOnDevice(PhysicalDevice device) {
    dialogs::OpenPanelRequest request;
    request.message = "Choose a configuration profile to install on " + device.name;
    request.allowedExtensions = {"mobileconfig", "mobileprovision"};
    const auto chosen = dialogs::DialogPort::shared().runOpenPanel(request);
    if (!chosen || chosen->empty())
        co_return;
    const auto file = chosen->front();
    const std::string id = device.id;
    const bool ok =
        co_await tasks::background([file, id] { return PhysicalDeviceTools::installProfile(file, id); });
    if (ok)
        showToast("Profile sent to " + device.name,
                  "Confirm it in Settings › General › VPN & Device Management if asked.", "checkmark.seal",
                  false);
    else
        showToast("Couldn’t install the profile", std::nullopt, "checkmark.seal", true);
}

// Only the first chosen file is used. The command and the success text go to runOnTargets() with
// this one simulator as the target list, so no outcome is handled here.
tasks::Task<> trustRootCertificate(SimulatorDevice simulator) {
    dialogs::OpenPanelRequest request;
    request.message =
        "Choose a root certificate (.pem, .cer, .crt, .der) to trust on " + simulator.name + ".";
    const auto chosen = dialogs::DialogPort::shared().runOpenPanel(request);
    if (!chosen || chosen->empty())
        co_return;
    const auto file = chosen->front();
    co_await runOnTargets(
        {simulator}, [file](const std::string& udid) { return DeviceTools::addRootCertificate(file, udid); },
        "Trusted " + file.filename().string());
}

// These codes are both the items of the language pop-up and the values it answers. The order
// matters: it is the order shown, and the first code is preselected when the simulator's language
// matches none.
const std::vector<std::string>& simulatorLanguageCodes() {
    static const std::vector<std::string> codes = {
        "en", "en-GB", "de", "fr", "es", "it", "pt-BR", "pt-PT",   "nl",     "sv",
        "da", "nb",    "fi", "pl", "cs", "tr", "ru",    "uk",      "el",     "ar",
        "he", "hi",    "th", "vi", "id", "ja", "ko",    "zh-Hans", "zh-Hant"};
    return codes;
}

// Maps a simulator's language to a code of the list. The exact pass runs over the whole list
// first, since "en" stands before "en-GB" and would otherwise win for it. The second pass accepts
// a code followed by a separator: "de-AT" gives "de" and "zh-Hans-CN" gives "zh-Hans", while "fil"
// does not match "fi" because an "l" follows. Plain "pt" gives nothing, as only its regional forms
// are listed.
std::optional<std::string> matchLanguage(const std::string& language) {
    const auto& codes = simulatorLanguageCodes();
    for (const auto& code : codes)
        if (code == language)
            return code;
    for (const auto& code : codes)
        if (language.size() > code.size() && language.compare(0, code.size(), code) == 0 &&
            (language[code.size()] == '-' || language[code.size()] == '_'))
            return code;
    return std::nullopt;
}

// Names the language in ICU's default locale, not in the language itself. A tag that ICU rejects,
// or one without a language, is shown as its code, so an item is not left blank.
std::string languageTitle(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(code, status);
    if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0')
        return code;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? code : text;
}

std::string regionTitle(const std::string& code) {
    // The language is left empty, so the locale stands for the country alone.
    const icu::Locale locale("", code.c_str());
    if (locale.isBogus() || code.empty())
        return code;
    icu::UnicodeString name;
    locale.getDisplayCountry(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    // ICU answers the code itself when it knows no name.
    return text.empty() ? code : text;
}

// Reads the current settings, asks for new ones, writes them and relaunches those of the given
// apps that are running. Titles are built in the same order as the codes, so an index found in the
// codes also picks the title for the toast.
tasks::Task<> changeLanguage(SimulatorDevice simulator, std::vector<std::string> bundleIDs) {
    const std::string udid = simulator.udid;
    const auto current = co_await tasks::background([udid] { return DeviceTools::language(udid); });
    std::vector<std::string> languageTitles;
    for (const auto& code : simulatorLanguageCodes())
        languageTitles.push_back(languageTitle(code));
    const auto& regions = DeviceTools::regions();
    std::vector<std::string> regionTitles;
    for (const auto& code : regions)
        regionTitles.push_back(regionTitle(code));
    std::size_t languageIndex = 0;
    if (current.language)
        if (auto code = matchLanguage(*current.language))
            languageIndex = *indexOf(simulatorLanguageCodes(), *code);
    // An unset region counts as "US", and a region outside the list selects the first item. With
    // an empty list the index is 0 and must not be used, hence the check where the pop-up is
    // filled.
    std::size_t regionIndex = indexOf(regions, current.region.value_or("US")).value_or(0);

    dialogs::AlertRequest request;
    request.message = "Language & Region on " + simulator.name;
    request.informativeText = "Applies to the whole simulator. Running apps are relaunched; the Home Screen "
                              "updates after the simulator "
                              "restarts.";
    // The pop-ups answer the codes of the items they show: what is written is what was shown.
    using Kind = dialogs::AlertField::Kind;
    dialogs::AlertField languagePopUp{Kind::popUp, "Language:", simulatorLanguageCodes()[languageIndex], "",
                                      languageTitles};
    languagePopUp.optionValues = simulatorLanguageCodes();
    dialogs::AlertField regionPopUp{Kind::popUp, "Region:", regions.empty() ? "" : regions[regionIndex], "",
                                    regionTitles};
    regionPopUp.optionValues = regions;
    languagePopUp.width = regionPopUp.width = 220;
    request.fields = {languagePopUp, regionPopUp};
    request.buttons = {"Apply & Relaunch", "Cancel"};
    const auto answer = dialogs::DialogPort::shared().runAlert(request);
    if (answer.button != 0 || answer.values.size() < 2)
        co_return;
    const auto chosenLanguage = indexOf(simulatorLanguageCodes(), answer.values[0]);
    const auto chosenRegion = indexOf(regions, answer.values[1]);
    // Also ends the flow when there are no regions: no answer is found in an empty list, so
    // nothing is indexed or written.
    if (!chosenLanguage || !chosenRegion)
        co_return;
    const std::string language = simulatorLanguageCodes()[*chosenLanguage];
    const std::string region = regions[*chosenRegion];
    // The result tells only whether the settings were written. If that fails, no app is touched;
    // what the later relaunches return does not change it.
    const bool ok = co_await tasks::background([udid, language, region, bundleIDs] {
        if (!DeviceTools::setLanguage(language, region, udid))
            return false;
        const std::string xcrun = platform::toolPath(platform::Tool::xcrun);
        const auto output = runProcess(xcrun, {"simctl", "spawn", udid, "launchctl", "list"});
        // A failed listing is read as empty output rather than as an error, since the language has
        // been set by then.
        const auto running =
            RunningAppPoll::parseRunningAppIDs(QString::fromUtf8(output.value_or("")).toStdString());
        for (const auto& id : bundleIDs) {
            // Apps that were not running are left alone, so changing the language doesn't open
            // them.
            if (!running.count(id))
                continue;
            // Ended before the launch, so that the app starts as a new process and picks up the
            // new language.
            runProcess(xcrun, {"simctl", "terminate", udid, id});
            runProcess(xcrun, {"simctl", "launch", udid, id});
        }
        return true;
    });
    if (ok)
        showToast(languageTitles[*chosenLanguage] + ", " + regionTitles[*chosenRegion], simulator.name,
                  "globe", false);
    else
        showToast("Couldn’t change the language", std::nullopt, "globe", true);
}

// Returns the message to show under the rules for blocked hosts, or nothing when the text is
// acceptable. Text that normalises to a host is judged by that host alone; the checks on the raw
// text below only choose the message for what didn't normalise.
std::optional<std::string> hostFieldError(const std::string& text) {
    const std::string trimmed = trimSpacesAndTabs(text);
    const std::string localAddress =
        "Local addresses can’t be blocked: simulator traffic to your Mac doesn’t go through the "
        "network extension. Stop the local server instead.";
    // A host is judged local by what it normalises to, so real names that merely begin with
    // "localhost" (localhost-api.example.com) are blocked like any other, while the loopback
    // addresses, which name no traffic the extension sees, are still refused.
    if (const auto host = netplan::normalizedHost(trimmed))
        return host->starts_with("127.") || *host == "::1" ? std::optional(localAddress) : std::nullopt;
    // Lowercased so that "LOCALHOST:8080", if it doesn't normalise, still gets the explanation
    // about local addresses and not the general one.
    std::string lower = trimmed;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("localhost") || lower.starts_with("127.") || lower == "::1" ||
        lower.starts_with("[::1]"))
        return localAddress;
    // Trimming came first, so spaces and tabs alone count as empty and ask for a name.
    if (trimmed.empty())
        return "Enter a host name.";
    return "That isn’t a host name. Try " + std::string(exampleHost) + ", a URL, or an IP address.";
}

} // namespace flows
