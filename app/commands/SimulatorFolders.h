#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The folder of simulator `udid` below the home folder ("Library/Developer/CoreSimulator/Devices/"
// + udid), or nothing unless `udid` has the UUID form and that folder exists. Every path built
// from a UDID goes through here first, so a UDID such as "../x" never names a file.
std::optional<std::filesystem::path> simulatorDeviceFolder(const std::string& udid);

// The simulator's data folder (its device folder + "data"), under the same conditions.
std::optional<std::filesystem::path> simulatorDataFolder(const std::string& udid);

// `value` as one SQL string literal: enclosed in single quotes with every single quote inside it
// doubled, which is the only escape SQLite's literals know, so the value can never end the
// literal and change the statement around it.
std::string sqlStringLiteral(const std::string& value);

// Output of a child decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string decodedText(const std::string& bytes);

// `text` without white space and line breaks at both ends.
std::string trimmed(const std::string& text);
