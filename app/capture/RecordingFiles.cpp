#include "app/capture/RecordingFiles.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include <QUuid>

#include "app/capture/RecorderProcess.h"
#include "app/capture/Screenshots.h"
#include "platform/system/Home.h"

namespace fs = std::filesystem;

namespace RecordingFiles {

std::string newUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

fs::path temporaryFolder() {
    std::error_code error;
    const auto folder = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : folder;
}

bool isNamed(const std::string& name, std::string_view prefix,
             std::initializer_list<std::string_view> suffixes) {
    constexpr std::size_t uuid = 36;
    if (!name.starts_with(prefix) || name.size() < prefix.size() + uuid ||
        !platform::isUUID(name.substr(prefix.size(), uuid)))
        return false;
    const std::string_view rest = std::string_view(name).substr(prefix.size() + uuid);
    return std::find(suffixes.begin(), suffixes.end(), rest) != suffixes.end();
}

bool isPlainFile(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

void moveFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("Couldn’t move the recording", from, to, error);
    fs::copy_file(from, to, fs::copy_options::none); // throws, and never overwrites
    fs::remove(from, error);
}

std::string recordingBase(const std::string& name, std::chrono::system_clock::time_point started) {
    return "Screen Recording " + Screenshots::sanitizedDeviceName(name) + " " +
           Screenshots::timestamp(started);
}

fs::path numberedDestination(const fs::path& folder, const std::string& base, const std::string& extension) {
    std::error_code ignored;
    fs::path destination = folder / (base + extension);
    for (int number = 2; fs::exists(destination, ignored); ++number)
        destination = folder / (base + " " + std::to_string(number) + extension);
    return destination;
}

fs::path unsavedFolder() {
    return platform::homeDirectory() / "Library" / "Application Support" / "Skiffmoor" / "Unsaved Recordings";
}

fs::path keepUnsaved(const fs::path& movie, const std::string& base, const std::string& extension) {
    // A recovery removes the folder once it is empty, also in another running copy: it is made
    // again when it went between its making and the move.
    for (int attempt = 1;; ++attempt) {
        fs::path destination;
        std::error_code ignored;
        try {
            fs::create_directories(unsavedFolder());
            destination = numberedDestination(unsavedFolder(), base, extension);
            moveFile(movie, destination);
            return destination;
        } catch (const std::exception& error) {
            if (!destination.empty() && fs::exists(movie, ignored))
                fs::remove(destination, ignored); // a copy cut short
            const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error);
            const bool folderWent = failure && failure->code() == std::errc::no_such_file_or_directory &&
                                    fs::exists(movie, ignored);
            if (!folderWent || attempt == 3)
                return movie;
        }
    }
}

void removeUnsavedFolderWhenEmpty() {
    ::rmdir(unsavedFolder().c_str());
}

std::string moveFailure(const fs::path& folder, const std::exception& error) {
    const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error);
    const std::string reason = failure ? failure->code().message() : std::string(error.what());
    return "Couldn’t move it into " + folder.filename().string() + ": " + reason + ".";
}

std::string keptDetail(const std::string& why, const fs::path& kept) {
    if (kept.empty())
        return why;
    return why + " The recording is kept at " + kept.string() + "; it is offered again at the next start.";
}

bool waitUntilLogFree(const fs::path& log, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!RecorderProcess::isLogFree(log) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return RecorderProcess::isLogFree(log);
}

} // namespace RecordingFiles
