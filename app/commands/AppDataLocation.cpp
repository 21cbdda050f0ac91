#include "app/commands/AppDataLocation.h"

#include "platform/opener/Opener.h"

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
    // A bundle is a folder here, so the opener shows it in the file manager rather than launching
    // it, as asked.
    platform::sharedOpener().open(*url);
}
