// The stand-in for ditto. Supports "ditto -x -k <archive> <folder>": unpacks a zip archive into
// the folder, creating it. Archives come from outside, so every entry is checked before anything
// is written: a path that is absolute or has a ".." component, and a link (symbolic or hard) that
// leads out of the folder, make the whole archive refused with exit status 1. Entries are never
// written through a link, and after unpacking every symbolic link is resolved once more on disk;
// one that ends outside the folder removes what was unpacked and fails the call.
//
// An archive may not hold more than maxEntries entries nor unpack to more than byteLimit() bytes
// (declared sizes are checked first, written bytes counted while unpacking), so a small archive
// can't fill the disk. Entry names are UTF-8: the tool runs in the user's locale, or C.UTF-8 when
// that locale's character set is another, so libarchive can convert any name.

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>

namespace fs = std::filesystem;

namespace {

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::uint64_t maxEntries = 100'000;

// What an archive of `archiveSize` bytes may unpack to: a hundred times its size, at least
// 256 MiB and at most 16 GiB. App payloads compress far less than that; archive bombs far more.
std::uint64_t byteLimit(std::uint64_t archiveSize) {
    constexpr std::uint64_t floor = 256ull << 20, ceiling = 16ull << 30;
    return std::clamp(archiveSize > ceiling / 100 ? ceiling : archiveSize * 100, floor, ceiling);
}

struct Reader {
    archive* handle = archive_read_new();
    explicit Reader(const std::string& path) {
        archive_read_support_format_zip(handle);
        if (archive_read_open_filename(handle, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
            const char* reason = archive_error_string(handle);
            const std::string message =
                std::string("cannot open archive: ") + (reason != nullptr ? reason : path);
            // The destructor does not run for a constructor that throws.
            archive_read_free(handle);
            throw Refused(message);
        }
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

void checkEntries(const std::string& zip, std::uint64_t limit) {
    Reader reader(zip);
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    std::uint64_t entries = 0, declared = 0;
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        if (++entries > maxEntries)
            throw Refused("the archive holds more than " + std::to_string(maxEntries) + " entries");
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0) {
            declared += static_cast<std::uint64_t>(archive_entry_size(entry));
            if (declared > limit)
                throw Refused("the archive would unpack to more than " + std::to_string(limit) + " bytes");
        }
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

void extract(const std::string& zip, const fs::path& destination, std::uint64_t limit) {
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
    std::uint64_t written = 0;
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            failure = archive_error_string(writer);
            break;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while ((data = archive_read_data_block(reader.handle, &block, &size, &offset)) == ARCHIVE_OK) {
            // Sizes in the headers may lie: what is written counts.
            written += size;
            if (written > limit) {
                failure = "the archive unpacks to more than " + std::to_string(limit) + " bytes";
                break;
            }
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
                failure = archive_error_string(writer);
                break;
            }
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

// The user's locale, with a UTF-8 character set.
void useUTF8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || (std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "utf8") != 0))
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

int main(int argc, char** argv) {
    useUTF8Locale();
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
        const auto limit = byteLimit(fs::file_size(archivePath, error));
        checkEntries(archivePath, limit);
        fs::create_directories(destination);
        extract(archivePath, destination, limit);
        checkLinksOnDisk(destination);
    } catch (const std::exception& failure) {
        std::cerr << "ditto: " << failure.what() << '\n';
        if (!existed)
            fs::remove_all(destination, error);
        return 1;
    }
    return 0;
}
