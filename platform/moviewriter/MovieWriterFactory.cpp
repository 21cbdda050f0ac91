/*
 * Makes a new FFmpeg writer, owned by the caller, per call.
 */
#include "platform/moviewriter/FFmpegMovieWriter.h"

namespace platform {

std::unique_ptr<MovieWriter> makeMovieWriter() {
    return std::make_unique<FFmpegMovieWriter>();
}

} // namespace platform
