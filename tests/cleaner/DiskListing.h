#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/Defaults.h"

// A picture of a folder tree to compare before and after a cleaning run: every entry below a root
// (links never followed) with its kind, its size and a hash of its contents or link target.
namespace cleanertest {

using Listing = std::map<std::string, std::string>;

inline Listing diskListing(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    // The settings writer works on a thread of its own: a write still on its way would land its
    // folder in one listing and not in the other.
    platform::Defaults::shared().flush();
    Listing entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto status = it->symlink_status();
        std::string description;
        if (fs::is_symlink(status)) {
            description = "link->" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            description = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            description = "file " + std::to_string(content.str().size()) + " " +
                          std::to_string(std::hash<std::string>{}(content.str()));
        }
        entries[it->path().lexically_relative(root).string()] = description;
    }
    // The settings store and the stand-in simulator tool keep files of their own in the Library.
    for (auto it = entries.begin(); it != entries.end();) {
        const auto& name = it->first;
        const bool housekeeping = name.rfind("Library/Preferences/com.corvantel.", 0) == 0 ||
                                  name.rfind("Library/Preferences/.com.corvantel.", 0) == 0 ||
                                  name == "Library/Developer/CoreSimulator/xcrun-calls.jsonl";
        it = housekeeping ? entries.erase(it) : std::next(it);
    }
    return entries;
}

// `before` without the entries at or below any of `gone` (paths relative to the listing's root).
inline Listing withoutEntries(Listing before, const std::vector<std::string>& gone) {
    for (auto it = before.begin(); it != before.end();) {
        bool removed = false;
        for (const auto& prefix : gone)
            if (it->first == prefix || it->first.rfind(prefix + "/", 0) == 0)
                removed = true;
        it = removed ? before.erase(it) : std::next(it);
    }
    return before;
}

} // namespace cleanertest
