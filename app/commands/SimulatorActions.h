#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Task.h"

// Deep links and simulator pushes sent to apps in booted simulators: performs them, keeps named
// presets per app and the history of the last 15 actions (newest first), both kept in the
// settings under "actionPresets" and "actionHistory". The instance is main-thread only; the
// static operations may run on any thread (perform() blocks on a child process).
class SimulatorActions {
public:
    struct Kind {
        enum class Case { deepLink, push };
        Case kind = Case::deepLink;
        std::string url;     // deep link: the URL text exactly as entered
        std::string name;    // push: a display name
        std::string payload; // push: the payload JSON text exactly as entered

        static Kind deepLink(std::string url) { return Kind{Case::deepLink, std::move(url), {}, {}}; }
        static Kind push(std::string name, std::string payload) {
            return Kind{Case::push, {}, std::move(name), std::move(payload)};
        }
        bool isPush() const { return kind == Case::push; }
        // "Send Push “name”" or "Open url".
        std::string title() const;
        bool operator==(const Kind&) const = default;
    };

    struct Preset {
        std::string id; // canonical upper-case UUID text
        std::string name;
        Kind kind;
        bool operator==(const Preset&) const = default;
    };

    struct Recent {
        std::string id; // kept when the entry is repeated
        Kind kind;
        std::string bundleID;
        std::string appName;
        std::string udid;
        std::string deviceName;
        std::chrono::system_clock::time_point date; // last successful run
        bool operator==(const Recent&) const = default;
    };

    using Presets = std::map<std::string, std::vector<Preset>>;

    static constexpr std::size_t historyLimit = 15;

    // The one instance of the current home folder: creating it loads both lists from the
    // settings, and so does the first call after $HOME has moved, as the settings store follows it.
    static SimulatorActions& shared();
    SimulatorActions();

    tasks::Observable<Presets> presets;
    tasks::Observable<std::vector<Recent>> history;

    // Replaces the app's preset of the same name and case, appending the new one at the end.
    void savePreset(const Preset& preset, const std::string& bundleID);
    void deletePreset(const std::string& id, const std::string& bundleID);

    // Perform in the background, then record the success in the history and report by toast.
    // The returned task ends once the outcome has been applied.
    tasks::Task<> run(Kind kind, const SimulatorApp& app, const SimulatorInstall& install);
    tasks::Task<> repeat(Recent entry);
    tasks::Task<> repeatLatest();

    // The reason a push payload can't be sent, or nothing when it is valid.
    static std::optional<std::string> validatePayload(const std::string& payload);
    // Sends the push or opens the deep link; the error text, or nothing on success. Blocks.
    static std::optional<std::string> perform(const Kind& kind, const std::string& bundleID,
                                              const std::string& udid);

    // Writes both lists to the settings.
    void persist();

private:
    void load();
    // The home folder whose settings the lists were loaded from.
    std::filesystem::path loadedHome_;
    void finishRun(const std::optional<std::string>& error, const Kind& kind, const std::string& bundleID,
                   const std::string& appName, const std::string& udid, const std::string& deviceName);
    void finishRepeat(const std::optional<std::string>& error, const Recent& entry);
    static void showNothingToRepeat();
};

// JSON forms of the stored lists. Decoding a Kind with both or neither of "deepLink" and "push"
// throws with "Invalid number of keys found, expected one.".
void to_json(nlohmann::json& json, const SimulatorActions::Kind& kind);
void from_json(const nlohmann::json& json, SimulatorActions::Kind& kind);
void to_json(nlohmann::json& json, const SimulatorActions::Preset& preset);
void from_json(const nlohmann::json& json, SimulatorActions::Preset& preset);
void to_json(nlohmann::json& json, const SimulatorActions::Recent& recent);
void from_json(const nlohmann::json& json, SimulatorActions::Recent& recent);
