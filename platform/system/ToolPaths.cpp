/*
 * Works out where tools and resource folders live, afresh on each call with nothing cached here. A
 * variable that is set but empty counts as unset. An override is returned without checking that it
 * exists; only the fallback locations beside the program are probed.
 */
#include "platform/system/ToolPaths.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/system/Environment.h"

namespace platform {

std::string toolName(Tool tool) {
    switch (tool) {
    case Tool::xcrun:
        return "xcrun";
    case Tool::sqlite3:
        return "sqlite3";
    case Tool::ditto:
        return "ditto";
    case Tool::xcodeSelect:
        return "xcode-select";
    case Tool::open:
        return "open";
    }
    return {};
}

std::string executableDirectory() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path().string();
}

std::filesystem::path applicationsDirectory() {
    if (const auto dir = environmentValue("TDW_APPLICATIONS_DIR"); dir && !dir->empty())
        return *dir;
    return "/Applications";
}

std::string toolPath(Tool tool) {
    const std::string name = toolName(tool);
    const std::string systemPath = "/usr/bin/" + name;
    // Decided before the environment is read, so TDW_TOOL_DIR can't redirect sqlite3.
    if (tool == Tool::sqlite3)
        return systemPath;
    if (const auto dir = environmentValue("TDW_TOOL_DIR"); dir && !dir->empty())
        return (std::filesystem::path(*dir) / name).string();
    const auto beside = std::filesystem::path(executableDirectory()) / name;
    // With the program in /opt/app/bin, an executable xcrun there gives /opt/app/bin/xcrun;
    // otherwise the answer is /usr/bin/xcrun.
    if (access(beside.c_str(), X_OK) == 0)
        return beside.string();
    return systemPath;
}

std::string deviceKitChromeDirectory() {
    if (const auto dir = environmentValue("TDW_CHROME_DIR"); dir && !dir->empty())
        return *dir;
    std::filesystem::path tools = executableDirectory();
    // Replaces the program's folder instead of adding to it: that folder is then not tried.
    if (const auto dir = environmentValue("TDW_TOOL_DIR"); dir && !dir->empty())
        tools = *dir;
    const auto beside = tools / "DeviceKit" / "Chrome";
    std::error_code error;
    // The error-code form answers false on failure instead of throwing.
    if (std::filesystem::is_directory(beside, error))
        return beside.string();
    return "/Library/Developer/DeviceKit/Chrome";
}

} // namespace platform
