// The stand-in for ditto. Supports "ditto -x -k <archive> <folder>": unpacks a zip archive into
// the folder, creating it. Archives come from outside, so every entry is checked before anything
// is written: a path that is absolute or has a ".." component, and a link (symbolic or hard) that
// leads out of the folder, make the whole archive refused with exit status 1. Entries are never
// written through a link, and after unpacking every symbolic link is resolved once more on disk;
// one that ends outside the folder removes what was unpacked and fails the call.

#include <iostream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Reader {
    archive* handle = archive_read_new();
    explicit Reader(const std::string& path) {
        archive_read_support_format_zip(handle);
        if (archive_read_open_filename(handle, path.c_str(), 64 * 1024) != ARCHIVE_OK)
            throw Refused(std::string("cannot open archive: ") + archive_error_string(handle));
    }
    ~Reader() { archive_read_free(handle); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

// The components of a relative path, with "." dropped; refuses absolute paths and "..".
std::vector<std::string> safeComponents(const std::string& path) {
    if (path.empty())
        throw Refused("an entry has no name");
    if (path.front() == '/')
        throw Refused("absolute path in archive: " + path);
    std::vector<std::string> parts;
    for (const auto& part : fs::path(path)) {
        const auto text = part.string();
        if (text == "..")
            throw Refused("path leading out of the folder: " + path);
        if (text.empty() || text == "." || text == "/")
            continue;
        parts.push_back(text);
    }
    return parts;
}

// True when a symbolic link at `entry` whose target is `target` stays inside the folder, taken
// lexically: each ".." of the target steps out of one folder of the link's own location.
bool linkStaysInside(const std::vector<std::string>& entry, const std::string& target) {
    if (target.empty() || target.front() == '/')
        return false;
    std::vector<std::string> location(entry.begin(), entry.end() - (entry.empty() ? 0 : 1));
    for (const auto& part : fs::path(target)) {
        const auto text = part.string();
        if (text.empty() || text == ".")
            continue;
        if (text == "..") {
            if (location.empty())
                return false;
            location.pop_back();
        } else {
            location.push_back(text);
        }
    }
    return true;
}

void checkEntries(const std::string& zip) {
    Reader reader(zip);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        const auto parts = safeComponents(name != nullptr ? name : "");
        if (const char* symlink = archive_entry_symlink(entry); symlink != nullptr)
            if (!linkStaysInside(parts, symlink))
                throw Refused(std::string("link leading out of the folder: ") + name + " -> " + symlink);
        if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr)
            safeComponents(hardlink);
        archive_read_data_skip(reader.handle);
    }
    if (status != ARCHIVE_EOF)
        throw Refused(std::string("damaged archive: ") + archive_error_string(reader.handle));
}

void extract(const std::string& zip, const fs::path& destination) {
    Reader reader(zip);
    // Entries keep their relative names and are written from inside the folder, so that the
    // writer's own checks (no "..", no absolute path, nothing through a link) apply to them.
    fs::current_path(destination);
    archive* writer = archive_write_disk_new();
    archive_write_disk_set_options(
        writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                    ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    archive_write_disk_set_standard_lookup(writer);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    std::string failure;
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            failure = archive_error_string(writer);
            break;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while ((data = archive_read_data_block(reader.handle, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
                failure = archive_error_string(writer);
                break;
            }
        if (!failure.empty())
            break;
        if (data != ARCHIVE_EOF) {
            failure = archive_error_string(reader.handle);
            break;
        }
        archive_write_finish_entry(writer);
    }
    if (failure.empty() && status != ARCHIVE_EOF)
        failure = archive_error_string(reader.handle);
    archive_write_close(writer);
    archive_write_free(writer);
    if (!failure.empty())
        throw Refused("cannot unpack: " + failure);
}

// Every symbolic link below `destination`, resolved on disk, must end inside it.
void checkLinksOnDisk(const fs::path& destination) {
    const auto root = fs::weakly_canonical(destination);
    const auto rootText = root.string() + "/";
    for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_symlink())
            continue;
        const auto resolved = fs::weakly_canonical(it->path());
        if (resolved != root && resolved.string().rfind(rootText, 0) != 0)
            throw Refused("link leading out of the folder: " + it->path().string());
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::vector<std::string> paths;
    bool extractMode = false;
    bool zipFormat = false;
    for (const auto& argument : arguments) {
        if (argument == "-x")
            extractMode = true;
        else if (argument == "-k")
            zipFormat = true;
        else if (!argument.empty() && argument[0] == '-') {
            std::cerr << "ditto: unsupported option " << argument << '\n';
            return 64;
        } else
            paths.push_back(argument);
    }
    if (!extractMode || !zipFormat || paths.size() != 2) {
        std::cerr << "usage: ditto -x -k <archive> <folder>\n";
        return 64;
    }
    const fs::path archivePath = fs::absolute(paths[0]);
    const fs::path destination = fs::absolute(paths[1]);
    std::error_code error;
    const bool existed = fs::exists(destination, error);
    try {
        checkEntries(archivePath);
        fs::create_directories(destination);
        extract(archivePath, destination);
        checkLinksOnDisk(destination);
    } catch (const std::exception& failure) {
        std::cerr << "ditto: " << failure.what() << '\n';
        if (!existed)
            fs::remove_all(destination, error);
        return 1;
    }
    return 0;
}
