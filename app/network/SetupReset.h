#pragma once

#include <functional>

// The "--reset-setup" launch option: removes the proxy configurations and the network extension,
// prints "Setup reset. Launch the app again to see the setup guide." (or "Reset failed: " and the
// error) on standard output, then calls `exit` with 0 (or 1). Main thread; returns at once.
void resetSetupAndExit(std::function<void(int)> exit);
