#pragma once

// The stand-in system's own windows: the `system-settings` program beside the tunnel's program
// (the folder named by $TDW_TOOL_DIR, else the running program's own), started detached in a
// session of its own and only where a display is. The System Settings window shows the extension
// with its Allow switch, the proxy configuration and the tunnel's SOCKS port (one window for the
// user: starting it again brings it forward); the proxy question is the system's alert with
// "Allow" and "Don't Allow", which closes itself once answered. Both write the same state the
// `netsetup` command writes. Any thread.

#include <string>

namespace netsetup::standin {

// False when no window could be started (no display, no program).
bool showSystemSettings();
bool askProxyQuestion();

} // namespace netsetup::standin
