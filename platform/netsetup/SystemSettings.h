#pragma once

#include <string>

namespace netsetup {

// Opens the system's settings at an "x-apple.systempreferences:" address: the workspace on macOS;
// here the stand-in system's System Settings window. False when the address is not a settings
// address or nothing could be opened. Main thread or any other.
bool openSystemSettings(const std::string& url);

} // namespace netsetup
