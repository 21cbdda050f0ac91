#pragma once

// The stand-in system's own windows: the `system-settings` program beside the tunnel's program
// (the folder named by $TDW_TOOL_DIR, else the running program's own), started detached in a
// session of its own and only where a display is. The System Settings window shows the extension
// with its Allow switch, the proxy configuration and the tunnel's SOCKS port (one window for the
// user: starting it again brings it forward); the proxy question is the system's alert with
// "Allow" and "Don't Allow", which closes itself once answered. Both write the same state the
// `netsetup` command writes. Any thread.

#include <optional>
#include <string>

#include "platform/netsetup/StandInState.h"

namespace netsetup::standin {

// False when no window could be started (no display, no program).
bool showSystemSettings();
// The process started to ask, or nothing when none could be started. It shows the question, or,
// when another already shows it, brings that one forward and ends. It ends with us: ask from the
// thread that waits for the answer.
std::optional<DetachedProcess> askProxyQuestion();

// The lock that names the one window of a kind ("system-settings", "proxy-question"), held by
// the process that shows it as an open file description lock, so that a look at it from another
// process takes nothing. Answers the descriptor that now holds it, or -1 when another process
// holds it (or it can't be opened).
int holdWindowLock(const std::string& kind);
// Whether some process holds the lock of `kind`, that is, shows that window.
bool windowShows(const std::string& kind);

} // namespace netsetup::standin
