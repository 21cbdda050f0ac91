#pragma once

// The one check of a Unix socket's other end, made by every server and client of our sockets (the
// agent socket and its bridge, the network extension's control channel) on both sides. Plain C++
// and POSIX.

namespace platform {

// True when the process at the other end of the connected Unix socket `fd` runs as this process's
// (effective) user; false when it runs as another user or its credentials can't be read.
bool peerIsOurUser(int fd);

} // namespace platform
