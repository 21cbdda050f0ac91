/*
 * Makes one window server on first use and never frees it.
 */
#include "app/tracking/SharedWindowServer.h"

platform::WindowServer& sharedWindowServer() {
    static platform::WindowServer* server = platform::makeWindowServer().release();
    return *server;
}
