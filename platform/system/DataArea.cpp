/*
 * Maps each kind of data folder to its path below the home folder and holds the checks to pass
 * before one is used. The checks all end in openOwnCheckedFolder, which turns a failure of
 * openOwnFolder into a NotOwnFolder, whose text problem() composes. Callers that go on by path get
 * the same check: the folder is opened and its descriptor closed again at once.
 */
#include "platform/system/DataArea.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/Home.h"

namespace platform {

namespace {

// Looks at the folder itself before the error number, because ENOTDIR or ELOOP alone doesn't say
// whether a link stands there. lstat is used since stat would follow the link and describe its
// target.
std::string problem(const std::filesystem::path& folder, int error) {
    const std::string named = "“" + folder.string() + "”";
    struct stat status {};
    const bool link = ::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    if (link)
        return named + " is a link, not a folder of this user’s own; nothing in it was touched.";
    if (error == EPERM)
        return named + " (or a folder above it) belongs to another user; nothing in it was touched.";
    if (error == ENOTDIR || error == ELOOP)
        return named + " isn’t a folder; nothing in it was touched.";
    return named + " can’t be used: " + std::strerror(error) + ".";
}

} // namespace

const std::vector<DataFolder>& allDataFolders() {
    static const std::vector<DataFolder> all = {
        DataFolder::area,     DataFolder::snapshots,   DataFolder::deviceSnapshots,
        DataFolder::restores, DataFolder::sampleMedia, DataFolder::unsavedRecordings,
    };
    return all;
}

std::filesystem::path dataFolderPath(DataFolder which) {
    const auto area = homeDirectory() / "Library" / "Application Support" / "Skiffmoor";
    switch (which) {
    case DataFolder::area:
        return area;
    case DataFolder::snapshots:
        return area / "Snapshots";
    case DataFolder::deviceSnapshots:
        return area / "Device Snapshots";
    case DataFolder::restores:
        return area / "Restores";
    case DataFolder::sampleMedia:
        return area / "Sample Media";
    case DataFolder::unsavedRecordings:
        return area / "Unsaved Recordings";
    }
    return area;
}

NotOwnFolder::NotOwnFolder(const std::filesystem::path& folder, int error)
    : std::runtime_error(problem(folder, error))
    , folder_(folder)
    , error_(error) {}

int openOwnCheckedFolder(const std::filesystem::path& folder, bool make) {
    std::filesystem::path refused = folder;
    const int fd = openOwnFolder(folder, make, &refused);
    if (fd < 0) {
        // Copied at once: composing the message calls lstat, which may overwrite errno.
        const int error = errno;
        throw NotOwnFolder(refused, error);
    }
    return fd;
}

void checkOwnFolder(const std::filesystem::path& folder, bool make) {
    ::close(openOwnCheckedFolder(folder, make));
}

std::filesystem::path ownDataFolder(DataFolder which, bool make) {
    auto folder = dataFolderPath(which);
    checkOwnFolder(folder, make);
    return folder;
}

bool isInDataArea(const std::filesystem::path& path) {
    const auto relative =
        path.lexically_normal().lexically_relative(dataFolderPath(DataFolder::area).lexically_normal());
    // The area itself gives "." and a folder below it gives its own name first, so both count as
    // inside; a sibling gives "../Other" and is outside. The result is empty when no relative path
    // exists, as between a relative and an absolute path.
    return !relative.empty() && *relative.begin() != "..";
}

void checkOwnFolderToRead(const std::filesystem::path& folder, const std::vector<std::string>& inside) {
    checkOwnFolder(folder, false);
    for (const auto& name : inside) {
        struct stat status {};
        // Only ENOENT means missing. After any other lstat failure the name still goes to
        // checkOwnFolder, which decides.
        if (::lstat((folder / name).c_str(), &status) != 0 && errno == ENOENT)
            continue;
        checkOwnFolder(folder / name, false);
    }
}

} // namespace platform
