/*
 * Asks the kernel for the peer's credentials; a failed call or a short answer counts as another
 * user.
 */
#include "platform/peer/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool peerIsOurUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::geteuid();
}

} // namespace platform
