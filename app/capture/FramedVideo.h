#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/capture/DeviceScreen.h"

// Puts a screen recording into its device's frame: every picture is cut to the screen's shape,
// placed into the screen of the frame art between the art's lower and upper layers, and written
// as a QuickTime movie whose surroundings stay transparent. The frame art, its mask and its turn
// are worked out once per movie in the encoder's pixel format; per picture only the pixels the
// screen shows are written. Pictures are painted and coded on several threads, each with an
// encoder and a canvas of its own, and written in their order: as many threads as there are cores,
// as far as the pictures they hold fit in pictureBudget. The threads run at the workers' lower
// priority (platform::workerNice), so the main thread goes first, and what they took is handed
// back to the system when the movie is written.
// Blocking: callers run it in a background task.
namespace FramedVideo {

// The movie codec with an alpha channel: Apple ProRes 4444 ("ap4h", 10-bit 4:4:4 with an alpha
// plane), which QuickTime plays with its transparency. FFmpeg's prores_aw codes it at twice the
// speed of prores_ks for the same colours and alpha, in smaller files.
inline constexpr const char* encoderName = "prores_aw";

// The most bytes that framing holds in pictures at once, whatever the number of cores: each
// worker's canvas (8 bytes a pixel), its encoder's output buffer (16 bytes a pixel, which FFmpeg
// allocates and clears whole) and its converted copies of the pictures when a movie needs them, and
// the decoded pictures being painted and the coded ones waiting to be written. A tablet's frame
// takes about 105 MB a worker: five of them fit.
inline constexpr std::size_t pictureBudget = std::size_t{640} << 20;

// What a framing used.
struct Usage {
    int workers = 0;          // threads that painted and coded
    std::size_t mostHeld = 0; // the most bytes held in pictures at once (see pictureBudget)
};

class Failure : public std::runtime_error {
public:
    enum class Case {
        export_, // no encoder can be made, or writing the movie failed; message says which
        noVideo, // the movie has no video track
        noFrame, // no frame art can be made for the screen at the video's size
    };
    Failure(Case which, std::string message = {});
    Case which() const { return which_; }
    const std::string& message() const { return message_; }
    std::string description() const { return what(); }

private:
    Case which_;
    std::string message_;
};

// Writes `video` (".mov" or ".mp4"), which shows `screen`, framed to `output` (a ".mov" name);
// an existing file there is replaced. A recording turned against the screen's natural orientation
// is turned into the art, framed and turned back, so the movie shows the device on its side. The
// movie keeps the source's frames, their times and its duration.
// `cores` is the number of cores to plan the work for; 0 for this machine's.
// Throws Failure; a movie that cannot be read throws MovieReader::Error. A partly written output
// is left to the caller.
Usage compose(const std::filesystem::path& video, const DeviceScreen& screen,
              const std::filesystem::path& output, unsigned cores = 0);

} // namespace FramedVideo
