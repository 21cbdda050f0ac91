/*
 * Turns a simulator's UDID into its folders and handles the text exchanged with child processes.
 * The data folder is reached through the device folder, so one check of the UDID serves both.
 */
#include "app/commands/SimulatorFolders.h"

#include <QString>

#include "app/commands/SystemHelpers.h"
#include "platform/system/Home.h"

std::optional<std::filesystem::path> simulatorDeviceFolder(const std::string& udid) {
    if (!platform::isUUID(udid))
        return std::nullopt;
    auto folder = homeDirectory() / "Library" / "Developer/CoreSimulator/Devices" / udid;
    // With an error code, a folder that can't be examined counts as missing instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> simulatorDataFolder(const std::string& udid) {
    auto folder = simulatorDeviceFolder(udid);
    if (!folder)
        return std::nullopt;
    // Only the device folder has been checked; "data" itself may not exist.
    return *folder / "data";
}

std::string sqlStringLiteral(const std::string& value) {
    std::string literal = "'";
    // The value it's becomes 'it''s'.
    for (char c : value) {
        if (c == '\'')
            literal += "''";
        else
            literal += c;
    }
    literal += "'";
    return literal;
}

std::string decodedText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    // For text that is all white space, begin has reached end, so the result is empty.
    return text.substr(begin, end - begin);
}
