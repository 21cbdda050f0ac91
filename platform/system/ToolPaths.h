#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The command-line tools the application runs as child processes.
enum class Tool { xcrun, sqlite3, ditto, xcodeSelect, open };

// The path to run for `tool`. On macOS these are the tools under /usr/bin. Here the stand-ins for
// Xcode's tools, ditto and open are installed beside our programs: the folder named by
// $TDW_TOOL_DIR wins, then the running program's own folder when it holds the tool, then the
// system path. Debian's sqlite3 is used as it is. Child processes inherit $TDW_TOOL_DIR, so a
// whole process tree agrees on one set of tools.
std::string toolPath(Tool tool);

// The name under which `tool` is installed ("xcrun", "xcode-select", ...).
std::string toolName(Tool tool);

// The system's Applications folder: "/Applications", or the folder named by
// $TDW_APPLICATIONS_DIR (tests and the demo point it at a fixture folder).
std::filesystem::path applicationsDirectory();

// The folder of DeviceKit's chrome bundles ("<name>.devicechrome"), which holds the device frame
// art: "/Library/Developer/DeviceKit/Chrome" on macOS. Here $TDW_CHROME_DIR wins, then the
// "DeviceKit/Chrome" folder beside the stand-in tools (the folder named by $TDW_TOOL_DIR, else the
// running program's own folder) when it exists, then the macOS path.
std::string deviceKitChromeDirectory();

// The folder of the running program.
std::string executableDirectory();

} // namespace platform
