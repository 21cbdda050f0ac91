#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/cleaner/CleanupCategory.h"
#include "platform/system/PropertyList.h"

// The pieces of the scanners that stand on their own: item builders, name rules and the simulator
// list. All are synchronous and keep no state; the ones that read the disk or run a tool block.

// --- Simulators and runtimes ---

// "com.apple.CoreSimulator.SimRuntime.iOS-17-2" -> "iOS 17.2"; "xrOS" shows as "visionOS".
std::string runtimeDisplayName(const std::string& identifier);

struct RuntimeEntry {
    std::string platform;
    std::vector<long long> versionNumbers;
    CleanupItem item;
};
// One runtime object of `simctl runtime list -j`, or nothing without a text "identifier".
std::optional<RuntimeEntry> runtimeEntry(const nlohmann::json& runtime);

// --- DerivedData ---

CleanupItem derivedDataItem(const std::filesystem::path& entry);

// --- Archives ---

CleanupItem archiveItem(const std::filesystem::path& archive);
bool isSuccessfulUpload(const platform::PlistValue& distribution);
std::optional<std::string> archiveAppIconPath(const std::filesystem::path& archive);

// --- Xcode versions ---

CleanupItem xcodeItem(const std::filesystem::path& application, const std::string& activeDeveloperPath,
                      const std::set<std::string>& runningPaths);

// --- Documentation ---

CleanupItem documentationItem(const std::filesystem::path& download, const std::string& newest);
CleanupItem docsetItem(const std::filesystem::path& docset);

// --- Logs ---

// UDID -> name of every simulator the simulator tool knows, or nothing when it cannot be read.
std::optional<std::map<std::string, std::string>> simulatorNamesByUDID();
bool isDeveloperToolReport(const std::string& fileName);

// --- Folder lists ---

std::optional<CleanupItem> locationItem(const CleanupCategory::CacheLocation& location);
std::vector<std::string> privateSpecRepos(const std::filesystem::path& repos);
