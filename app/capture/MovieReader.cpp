/*
 * Decodes the video track of a movie with FFmpeg, one picture at a time and only forwards, so
 * playing it again takes a new reader. Each step builds on the one below: receive() feeds packets
 * until the decoder yields a picture, decodeNext() takes that picture over and gives it a time,
 * nextDecoded() settles its duration, and next() scales and turns it into a QImage. They share the
 * decoder, one reusable frame and packet, and the picture that was decoded ahead.
 */
#include "app/capture/MovieReader.h"

#include <algorithm>
#include <cmath>

#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

MovieReader::MovieReader(const std::filesystem::path& movie) {
    if (const int status = avformat_open_input(&format_, movie.c_str(), nullptr, nullptr); status < 0)
        throw Error("Couldn’t open " + movie.filename().string() + ": " + errorText(status));
    if (const int status = avformat_find_stream_info(format_, nullptr); status < 0) {
        avformat_close_input(&format_);
        throw Error("Couldn’t read " + movie.filename().string() + ": " + errorText(status));
    }
    const AVCodec* codec = nullptr;
    // The two -1 leave the choice of stream to FFmpeg, which also fills in the decoder for it. On
    // the early return stream_ stays null, which naturalSize() and nextDecoded() test for.
    const int index = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr)
        return; // no video track (or none this build decodes)
    AVStream* stream = format_->streams[index];
    decoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!decoder_ || !frame_ || !packet_ || avcodec_parameters_to_context(decoder_, stream->codecpar) < 0)
        throw Error("Out of memory reading " + movie.filename().string());
    decoder_->thread_count = 2;
    decoder_->pkt_timebase = stream->time_base;
    if (const int status = avcodec_open2(decoder_, codec, nullptr); status < 0)
        throw Error("Couldn’t decode " + movie.filename().string() + ": " + errorText(status));
    // Set only once the decoder is open: a non-null stream_ means that decoder_, frame_ and
    // packet_ can be used.
    stream_ = stream;
    if (const auto* matrix = reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // The matrix turns counter-clockwise; players turn the picture back the other way.
        const double degrees = -av_display_rotation_get(matrix);
        // A matrix without a usable rotation gives NaN, which cannot be rounded. Other angles snap
        // to the nearest quarter turn from 0 to 270: -90 gives -1, then 3 after the wrap, so 270.
        if (!std::isnan(degrees))
            rotation_ = ((static_cast<int>(std::lround(degrees / 90.0)) % 4) + 4) % 4 * 90;
    }
}

// FFmpeg's free functions accept null, so this also serves a reader that found no video track.
MovieReader::~MovieReader() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
}

QSize MovieReader::naturalSize() const {
    return stream_ ? QSize(stream_->codecpar->width, stream_->codecpar->height) : QSize();
}

QSize MovieReader::displayedSize() const {
    const QSize size = naturalSize();
    return rotation_ % 180 ? size.transposed() : size;
}

// Leaves the next picture in frame_, or returns false at the end. One packet need not yield a
// picture, as decoders hold some back to reorder them, hence the loop.
bool MovieReader::receive() {
    for (;;) {
        const int status = avcodec_receive_frame(decoder_, frame_);
        if (status == 0)
            return true;
        if (status == AVERROR_EOF)
            return false;
        if (status != AVERROR(EAGAIN))
            throw Error("Couldn’t decode the movie: " + errorText(status));
        if (draining_)
            return false;
        int read = 0;
        // Packets of other tracks are released as they are skipped; the one that ends the loop
        // keeps its data until it has been sent.
        while ((read = av_read_frame(format_, packet_)) >= 0 && packet_->stream_index != stream_->index)
            av_packet_unref(packet_);
        // A failed read counts as the end of the movie. The null packet makes the decoder give out
        // the pictures it still holds, so the loop goes on until it reports the end.
        if (read < 0) {
            draining_ = true;
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        const int sent = avcodec_send_packet(decoder_, packet_);
        av_packet_unref(packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            throw Error("Couldn’t decode the movie: " + errorText(sent));
    }
}

void MovieReader::FrameFree::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

std::optional<MovieReader::Decoded> MovieReader::decodeNext() {
    if (!receive())
        return std::nullopt;
    Decoded result;
    result.picture.reset(av_frame_alloc());
    if (!result.picture) {
        av_frame_unref(frame_);
        throw Error("Out of memory reading the movie");
    }
    result.pts = frame_->best_effort_timestamp;
    result.duration = frame_->pkt_duration;
    // Without a timestamp the time comes from the count of pictures: at 30 a second and a time
    // base of 1/600, the one with produced_ at 5 gets 100.
    if (result.pts == AV_NOPTS_VALUE) {
        const AVRational rate = av_guess_frame_rate(format_, stream_, nullptr);
        result.pts = rate.num > 0 ? av_rescale_q(produced_, av_inv_q(rate), stream_->time_base) : produced_;
    }
    // Hands over the buffers without a copy and resets frame_, so the time and duration have to be
    // read before this.
    av_frame_move_ref(result.picture.get(), frame_);
    ++produced_;
    return result;
}

std::optional<MovieReader::Decoded> MovieReader::nextDecoded() {
    if (!stream_)
        return std::nullopt;
    std::optional<Decoded> result = pending_ ? std::move(pending_) : decodeNext();
    // A moved-from optional still counts as filled; without the reset the next call would return
    // an emptied picture.
    pending_.reset();
    if (!result)
        return std::nullopt;
    // A picture whose packet gave no duration (a container that stores none, at a rate FFmpeg
    // cannot tell) lasts until the next one, which is decoded now and kept for the next call. The
    // last one lasts as long as the one before it, a lone one a frame at the stream's rate: it
    // ends the movie that is written of them.
    if (result->duration <= 0) {
        pending_ = decodeNext();
        // With times 0, 20 and 40 and no durations, the first two last 20 each by looking ahead,
        // and the last gets 40 - 20 = 20 from previousPts_.
        if (pending_ && pending_->pts > result->pts) {
            result->duration = pending_->pts - result->pts;
        } else if (previousPts_ && result->pts > *previousPts_) {
            result->duration = result->pts - *previousPts_;
        } else {
            const AVRational rate = av_guess_frame_rate(format_, stream_, nullptr);
            // The lower bound of 1 keeps the duration positive when a frame rounds to zero units
            // of the time base.
            result->duration = std::max<std::int64_t>(
                rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), stream_->time_base) : 1, 1);
        }
    }
    previousPts_ = result->pts;
    return result;
}

std::optional<MovieReader::Frame> MovieReader::next(QSize size) {
    auto decoded = nextDecoded();
    if (!decoded)
        return std::nullopt;
    const AVFrame* picture = decoded->picture.get();
    const auto format = static_cast<AVPixelFormat>(picture->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool alpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    // Scale before the turn: the wanted size is the shown one.
    QSize target = size.isValid() && !size.isEmpty() ? size : displayedSize();
    // For a quarter turn, a wanted 200 x 400 is scaled as 400 x 200 and becomes 200 x 400 when
    // turned below.
    if (rotation_ % 180)
        target.transpose();
    // libswscale writes whole vectors, some bytes past the end of a row (and of the last row) for
    // many widths: it gets a buffer of FFmpeg's own, with the padding FFmpeg allocates, which the
    // picture then wraps without a copy.
    AVFrame* scaled = av_frame_alloc();
    if (scaled != nullptr) {
        scaled->format = AV_PIX_FMT_BGRA;
        scaled->width = target.width();
        scaled->height = target.height();
    }
    if (scaled == nullptr || av_frame_get_buffer(scaled, 0) < 0 ||
        !scaler_.scale(picture, scaled, SWS_BILINEAR)) {
        av_frame_free(&scaled);
        throw Error("Couldn’t convert the movie’s pictures");
    }
    // The image takes over the frame and frees it with its last copy, so it may outlive the
    // reader. Rows can be padded, hence the explicit line size. Without alpha in the source, RGB32
    // makes Qt ignore the fourth byte.
    QImage image(
        scaled->data[0], target.width(), target.height(), scaled->linesize[0],
        alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
        [](void* owner) {
            auto* frame = static_cast<AVFrame*>(owner);
            av_frame_free(&frame);
        },
        scaled);
    Frame result;
    result.pts = decoded->pts;
    result.duration = decoded->duration;
    result.image = rotation_ ? image.transformed(QTransform().rotate(rotation_)) : std::move(image);
    return result;
}

// Gives nullopt both for a movie that cannot be read and for one without pictures; the caller
// cannot tell them apart.
std::optional<QImage> MovieReader::firstFrame(const std::filesystem::path& movie) {
    try {
        MovieReader reader(movie);
        if (auto frame = reader.next())
            return std::move(frame->image);
    } catch (const Error&) {
    }
    return std::nullopt;
}
