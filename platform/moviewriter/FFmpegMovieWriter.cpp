/*
 * Encodes frames as H.264 and writes them to an MP4 file. start() builds the muxer, encoder,
 * frames and scaler; append() copies the caller's pixels to `source_`, converts them into `frame_`
 * and passes that to encode(), which moves finished packets to the file. The encoder may hold
 * frames back, so finish() must drain it before the trailer is written. The FFmpeg objects are
 * owned here and freed by release(), which also runs when start() or finish() fails.
 */
#include "platform/moviewriter/FFmpegMovieWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform {

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void check(int code, const std::string& what) {
    // Only negative codes are errors; some FFmpeg calls, avformat_write_header() among them,
    // return positive values on success.
    if (code < 0)
        throw MovieWriter::Failure(what + ": " + errorText(code));
}

} // namespace

FFmpegMovieWriter::~FFmpegMovieWriter() {
    release();
}

void FFmpegMovieWriter::release() {
    // The file handle hangs off `format_`, so it must be closed before the context is freed.
    if (fileOpen_ && format_ != nullptr)
        avio_closep(&format_->pb);
    fileOpen_ = false;
    // These free functions accept null, so release() works on a half-built writer and can run
    // again from the destructor. The calls that take the pointer by value need it reset by hand.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&frame_);
    av_frame_free(&source_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_free_context(format_);
    format_ = nullptr;
    // The stream belongs to `format_` and went with it.
    stream_ = nullptr;
}

void FFmpegMovieWriter::start(const Settings& settings) {
    if (format_ != nullptr)
        throw Failure("The movie was started already.");
    // 4:2:0 video stores colour at half the width and height, hence the even sizes.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 || settings.height % 2 != 0 ||
        settings.framesPerSecond <= 0)
        throw Failure("The movie's size or rate can't be encoded.");
    settings_ = settings;
    try {
        check(avformat_alloc_output_context2(&format_, nullptr, "mp4", settings.url.c_str()),
              "Couldn't make the movie file");
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (encoder == nullptr)
            encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (encoder == nullptr)
            throw Failure("No H.264 encoder is available.");
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(encoder);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (stream_ == nullptr || codec_ == nullptr || frame_ == nullptr || packet_ == nullptr)
            throw Failure("Out of memory.");
        codec_->width = settings.width;
        codec_->height = settings.height;
        // One tick is one frame, so the frame index can serve directly as the timestamp: at 30
        // frames per second, index 45 is shown at 1.5 seconds.
        codec_->time_base = AVRational{1, settings.framesPerSecond};
        codec_->framerate = AVRational{settings.framesPerSecond, 1};
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        // At most one second's worth of frames lies between key frames, which keeps seeking quick.
        codec_->gop_size = settings.framesPerSecond;
        // MP4 keeps the codec headers once in the file header, not in the stream. The flag must be
        // set before the encoder opens, and the parameters are copied after it, when those headers
        // exist.
        if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec_, encoder, nullptr), "Couldn't start the H.264 encoder");
        check(avcodec_parameters_from_context(stream_->codecpar, codec_), "Couldn't describe the video");
        // Only a hint: writing the header may replace it with a time base of the muxer's choice.
        stream_->time_base = codec_->time_base;
        stream_->avg_frame_rate = codec_->framerate;
        check(avio_open(&format_->pb, settings.url.c_str(), AVIO_FLAG_WRITE),
              "Couldn't create the movie file");
        fileOpen_ = true;
        check(avformat_write_header(format_, nullptr), "Couldn't start the movie");
        headerWritten_ = true;
        frame_->format = codec_->pix_fmt;
        frame_->width = settings.width;
        frame_->height = settings.height;
        check(av_frame_get_buffer(frame_, 0), "Out of memory");
        source_ = av_frame_alloc();
        if (source_ == nullptr)
            throw Failure("Out of memory.");
        source_->format = AV_PIX_FMT_BGRA;
        source_->width = settings.width;
        source_->height = settings.height;
        check(av_frame_get_buffer(source_, 0), "Out of memory");
        scaler_ =
            sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                           AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr)
            throw Failure("Couldn't convert the frames.");
    } catch (...) {
        release();
        throw;
    }
}

void FFmpegMovieWriter::append(const std::uint8_t* pixels, int bytesPerLine, std::int64_t frameIndex) {
    if (codec_ == nullptr || !headerWritten_)
        throw Failure("No movie was started.");
    // The encoder may still hold a reference to the previous frame's buffer. This gives the frame
    // a buffer of its own if so; otherwise the conversion would overwrite a picture still waiting
    // to be encoded.
    check(av_frame_make_writable(frame_), "Out of memory");
    // 0xffRRGGBB in native (little-endian) order is the byte sequence B, G, R, A.
    // libswscale reads whole vectors past a row's end: it reads from a padded copy.
    check(av_frame_make_writable(source_), "Out of memory");
    const auto rowBytes = static_cast<std::size_t>(settings_.width) * 4;
    // Copied row by row because the two strides can differ: a 1920-pixel row has 7680 bytes of
    // pixels, whatever padding follows it on either side.
    for (int y = 0; y < settings_.height; ++y)
        std::memcpy(source_->data[0] + static_cast<std::ptrdiff_t>(y) * source_->linesize[0],
                    pixels + static_cast<std::ptrdiff_t>(y) * bytesPerLine, rowBytes);
    sws_scale(scaler_, source_->data, source_->linesize, 0, settings_.height, frame_->data, frame_->linesize);
    frame_->pts = frameIndex;
    encode(frame_);
}

void FFmpegMovieWriter::finish() {
    if (codec_ == nullptr || !headerWritten_)
        throw Failure("No movie was started.");
    try {
        encode(nullptr);
        check(av_write_trailer(format_), "Couldn't finish the movie");
    } catch (...) {
        release();
        throw;
    }
    release();
}

void FFmpegMovieWriter::encode(AVFrame* frame) {
    check(avcodec_send_frame(codec_, frame), "Couldn't encode a frame");
    for (;;) {
        const int status = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the encoder wants another frame before it gives more packets, EOF that it
        // is fully drained; both end the loop normally. One frame can therefore yield no packet or
        // several.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        check(status, "Couldn't encode a frame");
        // If the muxer chose 1/15360 for a 30 fps movie, timestamp 1 becomes 512.
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        const int written = av_interleaved_write_frame(format_, packet_);
        // Released before the result is checked, so a write error doesn't leave data in the reused
        // packet.
        av_packet_unref(packet_);
        check(written, "Couldn't write the movie");
    }
}

} // namespace platform
