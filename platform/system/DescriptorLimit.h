#pragma once

namespace platform {

// Raises this process's soft limit of open descriptors to its hard limit: copying or removing a
// deep folder tree, many open sockets and child processes' pipes need more than the usual soft
// 1,024. Children started afterwards inherit the raised limit. Answers whether the soft limit is
// the hard one now.
bool raiseDescriptorLimit();

} // namespace platform
