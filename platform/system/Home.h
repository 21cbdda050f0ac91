#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The user's home folder: $HOME, or the user database's entry when it is unset or empty.
// Read on every call so that a test that points $HOME at a scratch folder is honoured.
std::filesystem::path homeDirectory();

// A fresh random UUID in its upper-case 8-4-4-4-12 text form.
std::string makeUUID();

// True when `text` has the 8-4-4-4-12 hexadecimal UUID form (either case).
bool isUUID(const std::string& text);

// The system's temporary folder: $TMPDIR (read under the environment's lock), or /tmp when it is
// unset or empty.
std::filesystem::path temporaryDirectory();

// The per-user temporary folder (mode 0700, owned by this user), created on first use below
// $TMPDIR or /tmp. Throws std::runtime_error when the folder exists but is not ours or is open
// to others, so that files written there can't be read or replaced by another user.
std::filesystem::path userTemporaryDirectory();

// Opens `folder` (O_PATH) when it is the user's own: it and every folder between the home folder
// and it belong to this process's user, and it is not a link. From the data area
// (~/Library/Application Support/Skiffmoor) down, no folder on the way is a link either: the path
// is walked one name at a time, each opened in the one before without following a link, so a
// refused folder refuses everything below it. With `make`, the missing ones are made (mode 0700),
// each only inside a folder found to be the user's. Answers the descriptor, or -1 with errno set
// (EPERM when a folder is another user's) and, when `refused` is given, the folder on the way that
// was refused in it. The one check of a folder the program creates, clears or writes its own files
// in: a link, or another user's folder, is never written through.
int openOwnFolder(const std::filesystem::path& folder, bool make = false,
                  std::filesystem::path* refused = nullptr);

// openOwnFolder without the descriptor: true when `folder` is the user's own (made when `make`).
bool isOwnFolder(const std::filesystem::path& folder, bool make = false);

// A path in the per-user temporary folder named `prefix` + a fresh UUID + `suffix`. Nothing is
// created.
std::filesystem::path temporaryPath(const std::string& prefix, const std::string& suffix = "");

// Owns a temporary file or folder and removes it (recursively) when it goes out of scope.
class TemporaryItem {
public:
    explicit TemporaryItem(std::filesystem::path path)
        : path_(std::move(path)) {}
    TemporaryItem(const std::string& prefix, const std::string& suffix)
        : path_(temporaryPath(prefix, suffix)) {}
    ~TemporaryItem();
    TemporaryItem(const TemporaryItem&) = delete;
    TemporaryItem& operator=(const TemporaryItem&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace platform
