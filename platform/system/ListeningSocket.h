#pragma once

#include <string>

#include <sys/socket.h>
#include <sys/types.h>

namespace platform {

// A Unix stream socket listening at `name` in the folder open on `folder` (an O_PATH descriptor
// will do), with the file mode `mode`. It is bound under a temporary name in the same folder,
// given its mode, set listening and only then renamed into place (replacing what is there): a
// client that finds the file at `name` can connect at once, and the file never exists with a
// wider mode. `flags` are added to the socket's type (SOCK_CLOEXEC, SOCK_NONBLOCK). Answers the
// listening descriptor, or -1 with errno set and nothing left under the temporary name.
// Temporary names of a process killed between its bind and its rename stay behind: each call first
// removes those for `name` in the folder (removeLeftTemporaryNames).
int listenUnixSocket(int folder, const std::string& name, mode_t mode, int backlog, int flags = SOCK_CLOEXEC);

// Removes from the folder open on `folder` the temporary names that listenUnixSocket made for
// `name` and that were left by a process no longer running: only sockets of this user whose name
// carries the id of a process that does not exist. Failures are ignored.
void removeLeftTemporaryNames(int folder, const std::string& name);

} // namespace platform
