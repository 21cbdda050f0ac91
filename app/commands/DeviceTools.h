#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The commands that act on one booted simulator, named by its UDID, through the simulator tool
// ("xcrun simctl"). Every operation runs its child processes to their end and blocks the calling
// thread, so call them from background work, never on the main thread. They share no state and
// may run in parallel. Failures are results (false or nothing), never thrown or shown: callers
// choose the toast or the agent's error. Every value reaches the tool as one separate argument.
namespace DeviceTools {

// "simctl", verb, udid, bundle id.
bool appCommand(const std::string& verb, const std::string& bundleID, const std::string& udid);
bool terminate(const std::string& bundleID, const std::string& udid);
bool launch(const std::string& bundleID, const std::string& udid);
bool uninstall(const std::string& bundleID, const std::string& udid);

// "simctl", command, udid, subcommand.
bool deviceCommand(const std::string& command, const std::string& subcommand, const std::string& udid);

bool shake(const std::string& udid);

// Writes the time into the simulator's memory-warning file, which the booted simulator watches.
// False, touching nothing, unless the UDID has the UUID form, the simulator's folder exists and
// the file exists and is no symbolic link; the file is never created here.
bool simulateMemoryWarning(const std::string& udid);

bool slowAnimations(const std::string& udid);
// Sets the state, and only when that worked posts the change.
bool setSlowAnimations(bool on, const std::string& udid);

// "light", "dark" or nothing.
std::optional<std::string> appearance(const std::string& udid);
// Only "light" and "dark" (exactly) are sent; anything else is false without a child.
bool setAppearance(const std::string& value, const std::string& udid);
// Dark becomes light, anything else (unreadable too) dark; the new value, or nothing on failure.
std::optional<std::string> toggleAppearance(const std::string& udid);

struct LanguageAndRegion {
    std::optional<std::string> language;
    std::optional<std::string> region;
    bool operator==(const LanguageAndRegion&) const = default;
};
// The simulator's first preferred language and the region of its locale.
LanguageAndRegion language(const std::string& udid);
// Refuses, running nothing, a language that is empty, starts with "-" or holds anything but
// letters and "-", and a region that is not exactly two letters. Otherwise writes both global
// preferences (both runs always happen) and answers whether both succeeded.
bool setLanguage(const std::string& language, const std::string& region, const std::string& udid);

// The two-letter region identifiers the pickers offer, ordered by their names; built once.
const std::vector<std::string>& regions();

// All files in one run, in order; true at once for an empty list.
bool addMedia(const std::vector<std::filesystem::path>& files, const std::string& udid);
// Only an app bundle (extension "app", any letter case); anything else is false without a child.
bool install(const std::filesystem::path& bundle, const std::string& udid);
bool addRootCertificate(const std::filesystem::path& certificate, const std::string& udid);
// Empties the simulator's whole keychain.
bool resetKeychain(const std::string& udid);

// A status bar with fixed values, for clean and repeatable screenshots. The default value is
// the clean status bar. Out-of-range counts stay in the value and are clamped only when the
// arguments are built.
struct StatusBar {
    enum class Network { wifi, fiveG, fiveGPlus, lte, fourG, threeG, hide };
    enum class Battery { charged, charging, discharging };

    static constexpr std::array<Network, 7> allNetworks = {Network::wifi, Network::fiveG, Network::fiveGPlus,
                                                           Network::lte,  Network::fourG, Network::threeG,
                                                           Network::hide};
    static constexpr std::array<Battery, 3> allBatteries = {Battery::charged, Battery::charging,
                                                            Battery::discharging};
    static std::string rawValue(Network network);
    static std::string rawValue(Battery battery);
    // Only the exact raw texts give a value.
    static std::optional<Network> networkFromRawValue(const std::string& raw);
    static std::optional<Battery> batteryFromRawValue(const std::string& raw);

    std::string time = "9:41";
    Network network = Network::wifi;
    int wifiBars = 3;
    int cellularBars = 4;
    std::string operatorName;
    int batteryLevel = 100;
    Battery battery = Battery::charged;

    bool operator==(const StatusBar&) const = default;

    // The time to send: "9:41" for an empty text, an h:mm or hh:mm clock time unchanged, an ISO
    // 8601 date-time in UTC with milliseconds; nothing when the text is not accepted.
    std::optional<std::string> normalizedTime() const;
    // The 18 option words and values of the override, in the order the tool takes them.
    std::vector<std::string> overrideArguments() const;
};

bool overrideStatusBar(const StatusBar& statusBar, const std::string& udid);
bool clearStatusBar(const std::string& udid);
// False when the list cannot be read.
bool hasStatusBarOverrides(const std::string& udid);
// Whether the list command's text names any override beyond its heading.
bool parseStatusBarList(const std::string& text);

} // namespace DeviceTools
