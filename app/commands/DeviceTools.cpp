/*
 * Builds argument lists for the simulator tool, runs them as child processes and reduces the
 * outcome to a bool or an optional. Commands that only act go through runsOK and look at the exit
 * status alone, while those that read a setting take the output through decoded and trimmed before
 * judging it. The memory warning is the exception: it starts no child and writes straight into the
 * simulator's folder. Input is checked before a child starts wherever a function limits its
 * values, so a refusal leaves the simulator as it was.
 */
#include "app/commands/DeviceTools.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include <QLocale>
#include <QString>

#include "app/commands/CommandText.h"
#include "app/commands/ProcessRunner.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/Home.h"

using commandtext::decoded;
using commandtext::runsOK;
using commandtext::trimmed;
using commandtext::xcrun;

namespace DeviceTools {

namespace {

constexpr const char* slowMotionState = "com.apple.UIKit.SimulatorSlowMotionAnimationState";

// Letters in Unicode's sense, as the language and region checks count them.
bool allLettersOrDash(const QString& text, bool allowDash) {
    // Walks whole code points, because a letter outside the basic plane takes two UTF-16 units and
    // neither half counts as a letter. Empty text passes, so callers test for that themselves.
    for (const auto c : text.toUcs4()) {
        if (allowDash && c == U'-')
            continue;
        if (!QChar::isLetter(c))
            return false;
    }
    return true;
}

// The region of a locale identifier such as "en_US", "zh-Hans_TW" or "es_419@calendar=x": the
// component after the language (and a four-letter script), when it is two letters or three
// digits.
std::optional<std::string> regionOfLocale(const std::string& identifier) {
    // Cuts off keywords such as "@calendar=x" first, so that their letters can't be taken for a
    // component. Without an "@", find gives npos and the whole text stays.
    auto text = identifier.substr(0, identifier.find('@'));
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == '_' || c == '-') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last component has no separator after it, so it is added here; "en" thus gives one part
    // and no region.
    parts.push_back(part);
    if (parts.size() < 2 || parts[0].empty())
        return std::nullopt;
    std::size_t index = 1;
    auto isAlpha = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
    };
    // Steps over a script: "zh-Hans_TW" splits into "zh", "Hans" and "TW", and the index moves to
    // 2. For "zh-Hans" it moves past the end, which the next check catches before the vector is
    // read.
    if (parts[index].size() == 4 && isAlpha(parts[index]))
        ++index;
    if (index >= parts.size())
        return std::nullopt;
    auto candidate = parts[index];
    if (candidate.size() == 2 && isAlpha(candidate)) {
        std::transform(candidate.begin(), candidate.end(), candidate.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return candidate;
    }
    // Three digits are an area code such as the "419" in "es_419" and have no letter case to
    // change.
    if (candidate.size() == 3 &&
        std::all_of(candidate.begin(), candidate.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return candidate;
    return std::nullopt;
}

// The seconds since 1970 as the shortest text that reads back as the same double, always with a
// fractional part.
std::string secondsSince1970() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    // A whole number of seconds can come out as bare digits, so "1712345678" becomes
    // "1712345678.0". Text with an exponent is left alone, since a suffix after it would no longer
    // read as a number.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

bool appCommand(const std::string& verb, const std::string& bundleID, const std::string& udid) {
    return runsOK({"simctl", verb, udid, bundleID});
}

bool terminate(const std::string& bundleID, const std::string& udid) {
    return appCommand("terminate", bundleID, udid);
}

bool launch(const std::string& bundleID, const std::string& udid) {
    return appCommand("launch", bundleID, udid);
}

bool uninstall(const std::string& bundleID, const std::string& udid) {
    return appCommand("uninstall", bundleID, udid);
}

bool deviceCommand(const std::string& command, const std::string& subcommand, const std::string& udid) {
    return runsOK({"simctl", command, udid, subcommand});
}

bool shake(const std::string& udid) {
    return runsOK({"simctl", "notify_post", udid, "com.apple.UIKit.SimulatorShake"});
}

bool simulateMemoryWarning(const std::string& udid) {
    // The UDID becomes part of a path, and it may come from an agent or a drop: only the UUID
    // form of an existing simulator's folder is let through, so no other file can be reached.
    if (!platform::isUUID(udid))
        return false;
    const auto device = homeDirectory() / "Library" / "Developer/CoreSimulator/Devices/" / udid;
    // The error_code overload reports an unreadable folder as false instead of throwing, which
    // keeps failures as results.
    std::error_code error;
    if (!std::filesystem::is_directory(device, error))
        return false;
    const auto file = device / "data/var/run/memory_warning_simulation";
    if (!itemExists(file) || isSymbolicLink(file))
        return false;
    // In place, as the simulator watches this very file; O_NOFOLLOW keeps a link put there
    // since the check from redirecting the write.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    // Without O_CREAT, a file removed since the check makes open fail here instead of being
    // created. Once open succeeds, O_TRUNC has already emptied the file, so a later write failure
    // doesn't bring the old content back.
    if (fd < 0)
        return false;
    const auto text = secondsSince1970();
    // A short write counts as failure. The result is stored rather than returned at once, so that
    // close runs in either case and the descriptor isn't leaked.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool slowAnimations(const std::string& udid) {
    const auto output = runProcess(xcrun(), {"simctl", "notify_get_state", udid, slowMotionState});
    // A failed run reads as "" and so gives false, the same answer as for animations at normal
    // speed.
    return trimmed(decoded(output)) == "1";
}

bool setSlowAnimations(bool on, const std::string& udid) {
    if (!runsOK({"simctl", "notify_set_state", udid, slowMotionState, on ? "1" : "0"}))
        return false;
    // Setting a notification's state doesn't wake its observers; the post does. It comes second so
    // that an observer reading the state on waking finds the new value.
    return runsOK({"simctl", "notify_post", udid, slowMotionState});
}

std::optional<std::string> appearance(const std::string& udid) {
    const auto text = trimmed(decoded(runProcess(xcrun(), {"simctl", "ui", udid, "appearance"})));
    if (text == "light" || text == "dark")
        return text;
    return std::nullopt;
}

bool setAppearance(const std::string& value, const std::string& udid) {
    if (value != "light" && value != "dark")
        return false;
    return runsOK({"simctl", "ui", udid, "appearance", value});
}

std::optional<std::string> toggleAppearance(const std::string& udid) {
    // Comparing optionals lets an unreadable appearance simply count as not dark, with no separate
    // test.
    const std::string next = appearance(udid) == std::optional<std::string>("dark") ? "light" : "dark";
    if (!setAppearance(next, udid))
        return std::nullopt;
    return next;
}

LanguageAndRegion language(const std::string& udid) {
    LanguageAndRegion result;
    const auto languages =
        decoded(runProcess(xcrun(), {"simctl", "spawn", udid, "defaults", "read", "-g", "AppleLanguages"}));
    std::string piece;
    // The added space ends a last word that has no delimiter after it. For output such as
    // ("en-US", fr), the bracket and quote are skipped while the piece is still empty, "en-US" is
    // gathered, and the closing quote ends the search.
    for (const char c : languages + " ") {
        if (c == '(' || c == ')' || c == ',' || c == '\n' || c == '"' || c == ' ') {
            if (!piece.empty()) {
                result.language = piece;
                break;
            }
        } else {
            piece += c;
        }
    }
    const auto locale =
        runProcess(xcrun(), {"simctl", "spawn", udid, "defaults", "read", "-g", "AppleLocale"});
    // The language found above is kept even when the locale can't be read; each field is empty on
    // its own account.
    if (!locale)
        return result;
    result.region = regionOfLocale(trimmed(decoded(locale)));
    return result;
}

bool setLanguage(const std::string& language, const std::string& region, const std::string& udid) {
    const auto languageText = QString::fromStdString(language);
    const auto regionText = QString::fromStdString(region);
    // An empty language, or one read as an option, is no language.
    if (languageText.isEmpty() || languageText.startsWith('-') || !allLettersOrDash(languageText, true))
        return false;
    // Counts code points, not bytes or UTF-16 units, so a letter with a multi-byte encoding still
    // counts as one.
    if (regionText.toUcs4().size() != 2 || !allLettersOrDash(regionText, false))
        return false;
    // The locale takes only the part before the first dash, while the language list gets the full
    // text: "zh-Hant" with "tw" writes "zh-Hant" and "zh_TW".
    auto code = language.substr(0, language.find('-'));
    if (code.empty())
        code = language;
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto locale = code + "_" + regionText.toUpper().toStdString();
    // Stored in a variable instead of chained with &&, so a failure here doesn't skip the locale
    // write.
    const bool languages =
        runsOK({"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLanguages", "-array", language});
    const bool localeWritten =
        runsOK({"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLocale", "-string", locale});
    return languages && localeWritten;
}

const std::vector<std::string>& regions() {
    // Initialisation of a local static is thread-safe, so callers on several threads may ask for
    // the list first at the same time.
    static const std::vector<std::string> list = [] {
        // Qt names regions in English only; its names stand in for the user's language.
        std::map<std::string, std::string> names; // identifier -> name
        // Starts at 1 because 0 is QLocale::AnyTerritory, which is no region.
        for (int value = 1; value <= static_cast<int>(QLocale::LastTerritory); ++value) {
            const auto territory = static_cast<QLocale::Territory>(value);
            const auto code = QLocale::territoryToCode(territory).toStdString();
            // Leaves out numeric area codes such as "001" for the world, which setLanguage would
            // refuse as a region.
            if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
                !std::isalpha(static_cast<unsigned char>(code[1])))
                continue;
            auto name = QLocale::territoryToString(territory).toStdString();
            // emplace keeps the first name if a code turns up twice, and a region without a name
            // is listed under its code.
            names.emplace(code, name.empty() ? code : name);
        }
        std::vector<std::pair<std::string, std::string>> byName;
        for (const auto& [code, name] : names)
            byName.emplace_back(name, code);
        // The map hands over its entries in code order and the sort is stable, so regions with
        // equal names stay ordered by code.
        std::stable_sort(byName.begin(), byName.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> codes;
        for (const auto& entry : byName)
            codes.push_back(entry.second);
        return codes;
    }();
    return list;
}

bool addMedia(const std::vector<std::filesystem::path>& files, const std::string& udid) {
    if (files.empty())
        return true;
    std::vector<std::string> arguments = {"simctl", "addmedia", udid};
    for (const auto& file : files)
        arguments.push_back(file.string());
    // One run covers the whole list, so false doesn't tell which file was refused.
    return runsOK(arguments);
}

bool install(const std::filesystem::path& bundle, const std::string& udid) {
    // The check ignores trailing slashes and the command drops them, so "Demo.app/" is accepted
    // here and sent as "Demo.app".
    if (commandtext::lowercaseExtension(bundle.string()) != "app")
        return false;
    return runsOK({"simctl", "install", udid, commandtext::plainPath(bundle.string())});
}

bool addRootCertificate(const std::filesystem::path& certificate, const std::string& udid) {
    return runsOK({"simctl", "keychain", udid, "add-root-cert", certificate.string()});
}

bool resetKeychain(const std::string& udid) {
    return deviceCommand("keychain", "reset", udid);
}

} // namespace DeviceTools
