// Which DerivedData folders belong to a simulator app, found by its product and remembered in the
// settings so that a folder stays the app's after its build products were cleaned away.
#include <algorithm>
#include <set>

#include "app/cleaner/Cleanup.h"
#include "app/commands/SystemHelpers.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

constexpr const char* knownProjectFoldersKey = "knownProjectFolders";

// The stored dictionary as bundle identifier → folder names; empty when the value is not a
// dictionary or any of its values is not a list of texts.
std::map<std::string, std::vector<std::string>> knownFolders(const std::optional<PlistValue>& stored) {
    std::map<std::string, std::vector<std::string>> known;
    const auto* dictionary = stored ? stored->dictionary() : nullptr;
    if (dictionary == nullptr)
        return {};
    for (const auto& [id, value] : *dictionary) {
        const auto* list = value.array();
        if (list == nullptr)
            return {};
        std::vector<std::string> names;
        for (const auto& name : *list) {
            if (name.string() == nullptr)
                return {};
            names.push_back(*name.string());
        }
        known[id] = std::move(names);
    }
    return known;
}

PlistValue encode(const std::map<std::string, std::vector<std::string>>& known) {
    PlistValue::Dictionary dictionary;
    for (const auto& [id, names] : known) {
        PlistValue::Array list;
        for (const auto& name : names)
            list.emplace_back(name);
        dictionary.emplace(id, PlistValue(std::move(list)));
    }
    return PlistValue(std::move(dictionary));
}

bool isFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

bool Cleanup::hasProduct(const fs::path& configuration, const SimulatorApp& app) {
    if (app.bundleFolder.empty())
        return false;
    const auto info = platform::readPlistFile(configuration / app.bundleFolder / "Info.plist");
    if (!info || info->dictionary() == nullptr)
        return false;
    const auto* identifier = info->find("CFBundleIdentifier");
    return identifier != nullptr && identifier->string() != nullptr && *identifier->string() == app.id;
}

bool Cleanup::isProjectFolder(const fs::path& folder, const SimulatorApp& app) {
    for (const auto& configuration : folderEntries(folder / "Build/Products"))
        if (hasProduct(configuration, app))
            return true;
    return false;
}

std::vector<fs::path> Cleanup::projectFolders(const SimulatorApp& app) {
    const auto root = derivedDataRoot();
    std::set<std::string> candidates;
    for (const auto& entry : folderEntries(root))
        if (isProjectFolder(entry, app))
            candidates.insert(entry.filename().string());
    const auto stored = knownFolders(defaults().value(knownProjectFoldersKey));
    std::set<std::string> known;
    if (const auto it = stored.find(app.id); it != stored.end())
        known.insert(it->second.begin(), it->second.end());
    candidates.insert(known.begin(), known.end());

    std::set<std::string> existing;
    for (const auto& name : candidates) {
        // A remembered name is one folder of DerivedData: a stored "../x" or "a/b" would lead the
        // per-app cleans elsewhere in the Library.
        if (!isFolderName(name))
            continue;
        std::error_code error;
        if (fs::exists(root / name, error))
            existing.insert(name);
    }
    // std::set orders by bytes, the standard ordering of plain names.
    const std::vector<std::string> sorted(existing.begin(), existing.end());

    if (existing != known) {
        // Only this app's entry changes, onto the value as the settings file holds it at the
        // moment of writing: another app's entry stored meanwhile (by another thread or process)
        // is kept. A damaged value is replaced by a dictionary of this entry alone.
        // The change runs again on the settings writer's thread, so it owns what it uses.
        defaults().modify(knownProjectFoldersKey, [id = app.id, existing,
                                                   sorted](const std::optional<PlistValue>& current) {
            auto latest = knownFolders(current);
            const auto it = latest.find(id);
            const auto stored = it != latest.end()
                                    ? std::set<std::string>(it->second.begin(), it->second.end())
                                    : std::set<std::string>();
            if (stored == existing && (it != latest.end() || existing.empty()))
                return std::optional<PlistValue>();
            latest[id] = sorted;
            return std::optional<PlistValue>(encode(latest));
        });
    }
    std::vector<fs::path> folders;
    for (const auto& name : sorted)
        folders.push_back(root / name);
    return folders;
}
