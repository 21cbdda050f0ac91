// Figures for settings writes: for a settings file of about 1 KB, 10 MB and 60 MB, the time a
// caller (the main thread) spends in each write, beside one plain write+fsync of a file of the
// same size in the same run, and the time until the writes are in the file.
//   settings-bench [--writes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/Defaults.h"
#include "platform/system/PropertyList.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One write of `size` bytes to a fresh file with fsync, as a plain program saves a file.
double plainWrite(const fs::path& file, const std::string& bytes) {
    const auto start = Clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    int writes = 50;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--writes") == 0)
            writes = std::max(1, std::atoi(argv[i + 1]));

    char pattern[] = "/tmp/settings-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    struct Size {
        const char* label;
        std::size_t bytes;
    };
    for (const auto& size : {Size{"1 KB", 1000}, Size{"10 MB", 10'000'000}, Size{"60 MB", 60'000'000}}) {
        const auto file = folder / (std::string("settings-") + size.label + ".plist");
        double perWriteMedian = 0, perWriteMax = 0, settled = 0;
        {
            platform::Defaults defaults(file);
            // A large value as a push history or an app profile makes the file large.
            defaults.set("history", platform::Data(size.bytes, 0x5a));
            defaults.flush();
            std::vector<double> times;
            const auto start = Clock::now();
            for (int i = 0; i < writes; ++i) {
                const auto one = Clock::now();
                defaults.set("counter", std::int64_t{i});
                times.push_back(millisecondsSince(one));
                // A user's changes come apart in time; let the writer run between them.
                if (i % 10 == 9)
                    ::usleep(20000);
            }
            perWriteMedian = median(times);
            perWriteMax = *std::max_element(times.begin(), times.end());
            defaults.flush();
            settled = millisecondsSince(start) - (writes / 10) * 20.0;
        }
        const auto fileSize = fs::file_size(file);
        const std::string bytes(fileSize, 'x');
        std::vector<double> plain;
        for (int i = 0; i < 5; ++i)
            plain.push_back(plainWrite(folder / "plain", bytes));
        const double plainMedian = median(plain);
        std::printf(
            "settings %s (%.0f KB file): main-thread time per write %.3f ms median, %.3f ms max; "
            "plain write+fsync of the same file %.2f ms; ratio %.4f; %d writes in the file after %.0f ms\n",
            size.label, static_cast<double>(fileSize) / 1e3, perWriteMedian, perWriteMax, plainMedian,
            perWriteMedian / plainMedian, writes, settled);
        std::fflush(stdout);
        std::error_code error;
        fs::remove(file, error);
        fs::remove(folder / "plain", error);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
