#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// Writes an H.264 movie in an MPEG-4 file, one frame at a time, like the platform's asset writer
// with one video input. One writer makes one file; it is used from one thread at a time.
class MovieWriter {
public:
    // A failure of the writer; what() names the cause.
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct Settings {
        std::filesystem::path url;
        int width = 0;
        int height = 0;
        int framesPerSecond = 30;
    };

    virtual ~MovieWriter() = default;
    // Creates the file and starts the movie's timeline at zero. Throws Failure.
    virtual void start(const Settings& settings) = 0;
    // Appends one frame presented at frameIndex / framesPerSecond: width × height pixels of 32 bits
    // each, 0xffRRGGBB in native byte order (the alpha byte is ignored), `bytesPerLine` apart.
    // Throws Failure.
    virtual void append(const std::uint8_t* pixels, int bytesPerLine, std::int64_t frameIndex) = 0;
    // Writes what is still pending and closes the file. Throws Failure.
    virtual void finish() = 0;
};

// The platform's writer. Never null.
std::unique_ptr<MovieWriter> makeMovieWriter();

} // namespace platform
