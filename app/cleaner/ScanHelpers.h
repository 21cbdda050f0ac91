#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cleaner/CleanupCategory.h"

// Helpers every scanner shares. All are synchronous, re-entrant and keep no state between calls.

// Runs a developer tool and answers its standard output, or nothing when it cannot be started or
// exits with a non-zero status. `arguments` is written as a command line that begins with the
// tool's name: for an executable ending in "xcrun" the whole list is passed (it begins with the
// subcommand), for any other the first element (the tool's own name) is dropped. The executable
// is looked up in the tool-path table by its name ("/usr/bin/xcrun" runs the build's xcrun).
std::optional<std::string> runTool(const std::vector<std::string>& arguments, const std::string& executable);

// The bytes the file or folder at `url` occupies on disk: st_blocks × 512 of a regular file, or
// the sum of that over every regular file below a folder (hidden files and bundle contents
// included; symbolic links, the folders themselves and special files add nothing; links are never
// followed, also when `url` itself is one). Each entry is looked at with one lstat at most: the
// directory entry's type spares it for folders and links. Entries that cannot be read are left
// out; a missing path measures 0. Never fails.
std::int64_t allocatedSize(const std::filesystem::path& url);

// The content modification date of the item at `url` (a final link not followed), or nothing.
std::optional<Date> modificationDate(const std::filesystem::path& url);

// The newest content modification date of `url` and everything below it (hidden files and bundle
// contents included, links not followed); nothing when none can be read.
std::optional<Date> newestModificationDate(const std::filesystem::path& url);

// The entries of `folder` whose names do not begin with "." (no descent), in the order the file
// system lists them; empty when the folder is missing or cannot be listed.
std::vector<std::filesystem::path> visibleEntries(const std::filesystem::path& folder);

// `path` with the home folder's path replaced by "~" (only a whole leading component).
std::string abbreviatingWithTilde(const std::string& path);

// An ISO 8601 date-time with a time zone and no fractional seconds ("2024-05-01T10:11:12Z",
// "2024-05-01T12:11:12+02:00"); nothing for any other text.
std::optional<Date> parseISO8601(const std::string& text);
// `when` as an ISO 8601 date-time in UTC, whole seconds ("2025-03-07T14:05:09Z").
std::string formatISO8601(Date when);
