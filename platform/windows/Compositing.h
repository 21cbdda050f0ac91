#pragma once

namespace platform {

// Whether a compositing manager draws the windows of this session, so that the transparent parts
// of a translucent window show what lies behind it. Without one (a plain X11 window manager),
// those parts are drawn black and a window that is not rectangular needs a shape of its own.
// True where there is no X11 display (the offscreen platform, or a platform that always
// composites). Asks the window server each time: a compositing manager may start or stop.
bool hasCompositingManager();

} // namespace platform
