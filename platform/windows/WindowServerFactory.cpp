/*
 * Tries an X11 connection first; without DISPLAY or when connecting fails, callers get a
 * NullWindowServer, never null.
 */
#include "platform/windows/NullWindowServer.h"
#include "platform/windows/X11WindowServer.h"

namespace platform {

std::unique_ptr<WindowServer> makeWindowServer(QObject* parent) {
    if (auto x11 = X11WindowServer::connect(parent))
        return x11;
    return std::make_unique<NullWindowServer>(parent);
}

} // namespace platform
