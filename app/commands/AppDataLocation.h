#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/SimulatorApps.h"

// One row of the list of folders and files in which a simulator app keeps its data.
struct AppDataLocation {
    std::string title;
    std::string symbol;
    std::optional<std::filesystem::path> url; // nothing when the install has no data container
    bool indented = false;

    // Seven fixed rows from the data container, then one row per app group sorted by identifier.
    // Pure: builds paths without looking at the disk.
    static std::vector<AppDataLocation> locations(const SimulatorInstall& install,
                                                  const std::string& bundleID);

    // Opens the folder or file with the system's opener (platform::sharedOpener()); an app bundle
    // is handed to the file manager instead of being launched. Does nothing when there is no URL
    // or nothing exists there. Returns at once; the opener runs detached.
    void open() const;

    bool operator==(const AppDataLocation&) const = default;
};
