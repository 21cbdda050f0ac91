#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The program's own folders under ~/Library/Application Support/Skiffmoor. Every folder there that
// the program creates, clears or writes in is one of these, and is reached for that only through
// ownDataFolder() (or openOwnCheckedFolder() for its path): the one place where the own-folder
// rule of openOwnFolder is applied to them, so that a link or another user's folder put in their
// place is refused before anything in it is touched.
enum class DataFolder {
    area,              // the data area itself: the agent socket, the recording journal
    snapshots,         // "Snapshots": saved data of simulator apps
    deviceSnapshots,   // "Device Snapshots": saved data of apps on connected devices
    restores,          // "Restores": the journals of snapshot saves and restores
    sampleMedia,       // "Sample Media": the generated sample files
    unsavedRecordings, // "Unsaved Recordings": recordings kept when they couldn't be saved
};

// Every DataFolder, in declaration order.
const std::vector<DataFolder>& allDataFolders();

// Where `which` is, from the home folder of now (homeDirectory()). Nothing is checked or made:
// for reading, naming and comparing.
std::filesystem::path dataFolderPath(DataFolder which);

// A folder refused by the own-folder rule; what() is a sentence for the user naming the folder:
// the one asked for, or the one on the way to it that was refused (a link in place of the data
// area refuses every folder below it, and names the area).
class NotOwnFolder : public std::runtime_error {
public:
    NotOwnFolder(const std::filesystem::path& folder, int error);
    const std::filesystem::path& folder() const { return folder_; }
    int error() const { return error_; }

private:
    std::filesystem::path folder_;
    int error_;
};

// openOwnFolder(folder, make) that says why: answers the descriptor (the caller closes it), or
// throws NotOwnFolder when `folder`, or a folder on the way to it from the data area, is a link,
// not a folder, another user's, or can't be made or opened. Nothing in a refused folder is touched.
int openOwnCheckedFolder(const std::filesystem::path& folder, bool make = true);
// openOwnCheckedFolder() for a caller that goes on by path: checks `folder` (made when `make`);
// throws NotOwnFolder.
void checkOwnFolder(const std::filesystem::path& folder, bool make = true);

// The path of `which` once it has passed openOwnCheckedFolder (made when `make`); throws
// NotOwnFolder.
std::filesystem::path ownDataFolder(DataFolder which, bool make = true);

// Whether `path` is the data area or lies below it (compared by name, after lexical
// normalisation).
bool isInDataArea(const std::filesystem::path& path);

// Before anything in a folder of ours is read by path (a listing, a copy out of it): checks
// `folder` as checkOwnFolder does, making nothing, then each folder of ours named in `inside` that
// is there. Throws NotOwnFolder naming the first refused; what lies behind a link, or in another
// user's folder, is no data of ours. A folder of `inside` that is missing is no refusal: there is
// nothing in it to read.
void checkOwnFolderToRead(const std::filesystem::path& folder, const std::vector<std::string>& inside = {});

} // namespace platform
