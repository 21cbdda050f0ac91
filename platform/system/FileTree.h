#pragma once

#include <filesystem>
#include <system_error>

// Whole-tree copies and removals that work relative to open folders (a path is resolved once, at
// the top; below it every step goes through the folder already open, so a folder swapped for a
// link while the walk runs is never followed) and spread the folders of the tree over a few
// threads.
namespace platform {

// The threads a tree operation uses, the calling one included.
int treeThreads();

// Copies `from` and everything below it to `to` as `cp -a` does: links copied as links, modes and
// access and modification times kept (a folder's are set once its content is in, so a read-only
// folder can be filled and the filling does not change its time). `to` must not exist; its parent
// must. Keeps about one folder open per level of the tree (see setHeldCopySources), so a tree
// nearly as deep as the descriptor limit is copied. Anything but folders, regular files and links is refused
// (ENOTSUP). The folders that hold `from` and `to` are opened once, and in the data area only
// through folders of our own (platform::openOwnFolder): a copy never reads or writes our data
// through a link, or another user's folder, put in place of a folder of ours on the way. Throws
// std::filesystem::filesystem_error naming the first item that failed; what was copied so far
// stays for the caller to remove.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// How many folders of a copy may stay open only for work queued inside them (the rest are opened
// again when that work runs); answers the value it replaces. The default keeps copies fast; a
// copy opens about one folder per level of the tree beyond it. Tests set 0 to open every such
// folder again.
int setHeldCopySources(int count);

struct RemoveTreeOptions {
    // Where a removal inside a folder, or opening a folder, is refused for want of permission, add
    // the owner's read, write and search bits to that folder and try once more. Folders are only
    // ever opened up inside the tree, never the folder that holds it.
    bool unlockFolders = false;
};

// Removes the item at `path` with everything below it, never following a link (a link is removed
// as a link, whatever it leads to). Nothing at `path` is no error. Holds a few dozen folders open
// at most, whatever the tree's depth. Stops at the first failure and answers its error; what was
// removed so far stays removed.
std::error_code removeTree(const std::filesystem::path& path, const RemoveTreeOptions& options = {});

// Copies the bytes of the regular file open on `in` into `out` from both descriptors' offsets, in
// the kernel where it can; an errno value, 0 when every byte was copied.
int copyBytes(int in, int out);

} // namespace platform
