#pragma once

// The one check of a Unix socket's other end: the agent socket's server and its bridge, and the
// network extension's control channel, make it. Plain C++ and POSIX.

namespace platform {

// True when the process at the other end of the connected Unix socket `fd` runs as this process's
// (effective) user; false when it runs as another user or its credentials can't be read.
bool peerIsOurUser(int fd);

} // namespace platform
