#include "app/commands/AppDataLocation.h"

#include "app/commands/ProcessRunner.h"
#include "platform/system/ToolPaths.h"
#include "platform/tasks/MainThread.h"

std::vector<AppDataLocation> AppDataLocation::locations(const SimulatorInstall& install,
                                                        const std::string& bundleID) {
    const auto& container = install.dataContainer;
    const auto below = [&](const std::string& relative) -> std::optional<std::filesystem::path> {
        if (!container)
            return std::nullopt;
        return *container / relative;
    };
    std::vector<AppDataLocation> rows{
        {"User Data Sandbox", "person.crop.square", container, false},
        {"Application Support", "folder", below("Library/Application Support"), true},
        {"Caches", "folder", below("Library/Caches"), true},
        {"Documents", "folder", below("Documents"), true},
        {"Library", "folder", below("Library"), true},
        {"Temp", "folder", below("tmp"), true},
        {"User Defaults", "doc.text", below("Library/Preferences/" + bundleID + ".plist"), true},
    };
    // groupContainers is an ordered map, so the groups come in plain ascending order.
    for (const auto& [group, folder] : install.groupContainers)
        rows.push_back({group, "square.stack.3d.up", folder, false});
    return rows;
}

void AppDataLocation::open() const {
    if (!url)
        return;
    std::error_code error;
    if (!std::filesystem::exists(*url, error))
        return;
    std::vector<std::string> arguments;
    if (url->extension() == ".app")
        arguments = {"-a", "/System/Library/CoreServices/Finder.app", url->string()};
    else
        arguments = {url->string()};
    tasks::runOnPool(
        [tool = platform::toolPath(platform::Tool::open), arguments] { runProcess(tool, arguments); });
}
