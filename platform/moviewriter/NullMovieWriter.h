#pragma once

#include "platform/moviewriter/MovieWriter.h"

namespace platform {

// A platform without a movie writer: every movie fails to start.
class NullMovieWriter final : public MovieWriter {
public:
    void start(const Settings&) override { throw Failure("This system can’t write movies."); }
    void append(const std::uint8_t*, int, std::int64_t) override { throw Failure("No movie was started."); }
    void finish() override { throw Failure("No movie was started."); }
};

} // namespace platform
