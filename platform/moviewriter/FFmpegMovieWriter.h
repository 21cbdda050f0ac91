#pragma once

#include "platform/moviewriter/MovieWriter.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform {

// The movie writer over FFmpeg: libx264 (or the library's default H.264 encoder) into an MPEG-4
// file, frames converted to 4:2:0 YUV with libswscale.
class FFmpegMovieWriter final : public MovieWriter {
public:
    FFmpegMovieWriter() = default;
    ~FFmpegMovieWriter() override;
    FFmpegMovieWriter(const FFmpegMovieWriter&) = delete;
    FFmpegMovieWriter& operator=(const FFmpegMovieWriter&) = delete;

    void start(const Settings& settings) override;
    void append(const std::uint8_t* pixels, int bytesPerLine, std::int64_t frameIndex) override;
    void finish() override;

private:
    // Sends `frame` (null: the end) to the encoder and writes every packet it gives back.
    void encode(AVFrame* frame);
    void release();

    Settings settings_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* source_ = nullptr; // the caller's pixels, padded as libswscale reads them
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    bool headerWritten_ = false;
    bool fileOpen_ = false;
};

} // namespace platform
