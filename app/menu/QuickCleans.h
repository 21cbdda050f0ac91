#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/cleaner/Cleanup.h"
#include "app/commands/SimulatorApps.h"

// The storage cleaner's quick cleans as the Clear Data and Clean Up submenus offer them: for all of
// Xcode's data, or for one app's build data. Main thread only.
namespace QuickCleans {

using Target = Cleanup::Target;

struct Row {
    Target id;
    const char* title;
    const char* symbol;
    bool forOneApp;      // also offered in an app's Clean Up submenu
    bool afterSeparator; // set apart from the rows above it
};

// The five rows, in menu order.
const std::vector<Row>& targets();
// For all data: always; for an app: when build-data folders of it are known.
bool hasData(const std::optional<SimulatorApp>& app);
// The row's subtitle while it has data.
std::string subtitle(Target target, const std::optional<SimulatorApp>& app);
// Starts the clean (it asks first and shows its own progress); returns at once.
void clean(Target target, const std::optional<SimulatorApp>& app);

} // namespace QuickCleans
