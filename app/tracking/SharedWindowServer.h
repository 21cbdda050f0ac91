#pragma once

#include "platform/windows/WindowServer.h"

// The session's window server, made with makeWindowServer() on first use and kept for the run:
// the one connection that the window tracker, the docked panel and the global hot keys share.
// Main thread only.
platform::WindowServer& sharedWindowServer();
