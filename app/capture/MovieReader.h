#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QImage>
#include <QSize>

#include "app/capture/PictureScaler.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// Reads the pictures of a movie's first video track with FFmpeg's decoders, turned as the track's
// display matrix asks (what a player shows). One reader per movie and thread; not copyable.
class MovieReader {
public:
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

    // A picture as the decoder made it: its own pixel format, not yet turned.
    struct Decoded {
        FramePtr picture;
        std::int64_t pts = 0; // in the track's time base
        // How long it is shown, in the track's time base; always more than 0. A picture whose
        // packet states no duration lasts until the next one; the last one as long as the one
        // before it, a lone one a frame at the stream's rate.
        std::int64_t duration = 0;
    };

    struct Frame {
        QImage image;              // Format_RGB32 for an opaque movie, Format_ARGB32 (straight alpha) else
        std::int64_t pts = 0;      // in the track's time base
        std::int64_t duration = 0; // as Decoded's
    };

    // Throws Error when the file is missing or not a movie FFmpeg can read. A movie without a
    // video track opens; hasVideo() is false then and next() answers nothing.
    explicit MovieReader(const std::filesystem::path& movie);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    bool hasVideo() const { return stream_ != nullptr; }
    // The coded picture size, before the display matrix's turn.
    QSize naturalSize() const;
    // Degrees, clockwise, the display matrix turns the picture by: 0, 90, 180 or 270.
    int rotation() const { return rotation_; }
    // The size a player shows: naturalSize with its sides exchanged for a quarter turn.
    QSize displayedSize() const;
    const AVStream* stream() const { return stream_; }

    // The next picture, scaled to `size` when that is valid (after the turn); nothing at the end.
    // Throws Error when the movie cannot be decoded.
    std::optional<Frame> next(QSize size = {});
    // The next picture as decoded; nothing at the end. Throws Error when the movie cannot be
    // decoded. A picture without a duration of its own is told its duration by the next one,
    // which the reader then holds until it is asked for: at most one picture more.
    std::optional<Decoded> nextDecoded();

    // The first picture of `movie`; nothing when there is none or it cannot be read.
    static std::optional<QImage> firstFrame(const std::filesystem::path& movie);

private:
    bool receive();
    std::optional<Decoded> decodeNext();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    PictureScaler scaler_;
    int rotation_ = 0;
    bool draining_ = false;
    std::int64_t produced_ = 0;
    std::optional<Decoded> pending_;          // decoded, not yet asked for
    std::optional<std::int64_t> previousPts_; // the time of the last picture handed out
};
