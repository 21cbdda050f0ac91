#include "app/capture/FramedVideo.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <QPainter>
#include <QTransform>

#include "app/capture/DeviceFrame.h"
#include "app/capture/MovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace FramedVideo {

namespace {

std::string describe(Failure::Case which, const std::string& message) {
    switch (which) {
    case Failure::Case::noVideo:
        return "The recording has no video";
    case Failure::Case::noFrame:
        return "There is no device frame for this screen";
    case Failure::Case::export_:
        break;
    }
    return message;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void exportFailed(const std::string& what, int code) {
    throw Failure(Failure::Case::export_, what + ": " + errorText(code));
}

// One ProRes 4444 stream in a QuickTime movie, fed with straight-alpha pictures.
class Writer {
public:
    Writer(const fs::path& output, QSize size, AVRational timeBase, AVRational frameRate) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec)
            throw Failure(Failure::Case::export_, "No HEVC encoder");
        if (const int status = avformat_alloc_output_context2(&format_, nullptr, "mov", output.c_str());
            status < 0)
            exportFailed("Couldn’t make the movie", status);
        stream_ = avformat_new_stream(format_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!stream_ || !encoder_ || !frame_ || !packet_)
            throw Failure(Failure::Case::export_, "Out of memory");
        encoder_->width = size.width();
        encoder_->height = size.height();
        encoder_->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
        encoder_->time_base = timeBase;
        encoder_->framerate = frameRate;
        encoder_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(encoder_->priv_data, "profile", "4444", 0);
        av_opt_set(encoder_->priv_data, "vendor", "apl0", 0);
        if (const int status = avcodec_open2(encoder_, codec, nullptr); status < 0)
            exportFailed("Couldn’t start the ProRes 4444 encoder", status);
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        stream_->time_base = timeBase;
        if (const int status = avio_open(&format_->pb, output.c_str(), AVIO_FLAG_WRITE); status < 0)
            exportFailed("Couldn’t write " + output.filename().string(), status);
        if (const int status = avformat_write_header(format_, nullptr); status < 0)
            exportFailed("Couldn’t write the movie", status);
        frame_->format = encoder_->pix_fmt;
        frame_->width = size.width();
        frame_->height = size.height();
        if (const int status = av_frame_get_buffer(frame_, 0); status < 0)
            exportFailed("Out of memory", status);
        source_ = av_frame_alloc();
        if (!source_)
            throw Failure(Failure::Case::export_, "Out of memory");
        source_->format = AV_PIX_FMT_BGRA;
        source_->width = size.width();
        source_->height = size.height();
        if (const int status = av_frame_get_buffer(source_, 0); status < 0)
            exportFailed("Out of memory", status);
        scaler_ = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                                 encoder_->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!scaler_)
            throw Failure(Failure::Case::export_, "Couldn’t convert the pictures for the encoder");
    }
    ~Writer() {
        sws_freeContext(scaler_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        av_frame_free(&source_);
        avcodec_free_context(&encoder_);
        if (format_ && format_->pb)
            avio_closep(&format_->pb);
        avformat_free_context(format_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `picture` is Format_ARGB32 (straight alpha) of the writer's size.
    void write(const QImage& picture, std::int64_t pts, std::int64_t duration) {
        if (const int status = av_frame_make_writable(frame_); status < 0)
            exportFailed("Out of memory", status);
        if (picture.size() != QSize(frame_->width, frame_->height) ||
            picture.format() != QImage::Format_ARGB32)
            throw Failure(Failure::Case::export_, "A picture doesn’t fit the movie");
        // libswscale reads whole vectors past a row's end: it reads from a padded copy.
        if (const int status = av_frame_make_writable(source_); status < 0)
            exportFailed("Out of memory", status);
        const auto rowBytes = static_cast<std::size_t>(picture.width()) * 4;
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(source_->data[0] + static_cast<std::ptrdiff_t>(y) * source_->linesize[0],
                        picture.constScanLine(y), rowBytes);
        sws_scale(scaler_, source_->data, source_->linesize, 0, source_->height, frame_->data,
                  frame_->linesize);
        frame_->pts = pts;
        durations_[pts] = duration;
        if (const int status = avcodec_send_frame(encoder_, frame_); status < 0)
            exportFailed("Couldn’t encode the movie", status);
        drain();
    }
    void finish() {
        if (const int status = avcodec_send_frame(encoder_, nullptr); status < 0)
            exportFailed("Couldn’t encode the movie", status);
        drain();
        if (const int status = av_write_trailer(format_); status < 0)
            exportFailed("Couldn’t finish the movie", status);
        if (const int status = avio_closep(&format_->pb); status < 0)
            exportFailed("Couldn’t finish the movie", status);
    }

private:
    void drain() {
        for (;;) {
            const int status = avcodec_receive_packet(encoder_, packet_);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0)
                exportFailed("Couldn’t encode the movie", status);
            // Intra-only: packets come out in picture order, each with the time of its picture.
            if (const auto found = durations_.find(packet_->pts); found != durations_.end()) {
                packet_->duration = found->second;
                durations_.erase(found);
            }
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (const int written = av_interleaved_write_frame(format_, packet_); written < 0)
                exportFailed("Couldn’t write the movie", written);
        }
    }

    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* source_ = nullptr; // the pictures, padded as libswscale reads them
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::map<std::int64_t, std::int64_t> durations_;
};

} // namespace

Failure::Failure(Case which, std::string message)
    : std::runtime_error(describe(which, message))
    , which_(which)
    , message_(std::move(message)) {}

void compose(const fs::path& video, const DeviceScreen& screen, const fs::path& output) {
    MovieReader reader(video);
    if (!reader.hasVideo())
        throw Failure(Failure::Case::noVideo);
    const QSize shown = reader.displayedSize();
    const bool turned = (shown.height() < shown.width()) != (screen.height < screen.width);
    const auto layers = DeviceFrame::videoLayers(screen, turned ? shown.transposed() : shown);
    if (!layers)
        throw Failure(Failure::Case::noFrame);

    const QImage& under = layers->under;
    const QRectF& screenRect = layers->art.screenRect;
    const double scale = layers->art.scale;
    // Where the picture's top left goes on the canvas, in pixels; the screen's bottom edge is
    // rounded first, as measured from the canvas's bottom.
    const int originX = static_cast<int>(std::lround(screenRect.left() * scale));
    const int originBottom = static_cast<int>(std::lround(under.height() - screenRect.bottom() * scale));
    const QSize size = turned ? under.size().transposed() : under.size();

    const AVStream* source = reader.stream();
    AVRational rate = source->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = source->r_frame_rate;
    std::error_code ignored;
    fs::remove(output, ignored);
    Writer writer(output, size, source->time_base, rate);

    // Pictures are decoded and composited on a thread of their own while this one converts and
    // encodes the one before; at most two wait between the two.
    struct Composited {
        QImage canvas;
        std::int64_t pts = 0;
        std::int64_t duration = 0;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Composited> ready;
    bool produced = false;  // the compositor has finished, or failed
    bool abandoned = false; // the encoding failed: the compositor stops
    std::exception_ptr failure;
    std::thread compositor([&] {
        try {
            QImage mask; // the screen mask at the size of the pictures, made once
            while (auto frame = reader.next()) {
                QImage picture = std::move(frame->image);
                if (turned)
                    picture = picture.transformed(QTransform().rotate(90));
                if (layers->mask) {
                    if (mask.size() != picture.size())
                        mask = layers->mask->size() == picture.size()
                                   ? *layers->mask
                                   : layers->mask->scaled(picture.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation);
                    // An opaque picture is premultiplied as it is.
                    if (picture.format() == QImage::Format_RGB32)
                        picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
                    else
                        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    QPainter clip(&picture);
                    clip.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                    clip.drawImage(0, 0, mask);
                }
                QImage canvas = under.copy();
                {
                    QPainter painter(&canvas);
                    painter.drawImage(QPoint(originX, under.height() - originBottom - picture.height()),
                                      picture);
                    if (layers->over)
                        painter.drawImage(0, 0, *layers->over);
                }
                if (turned)
                    canvas = canvas.transformed(QTransform().rotate(-90));
                canvas.convertTo(QImage::Format_ARGB32);
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return ready.size() < 2 || abandoned; });
                if (abandoned)
                    return;
                ready.push_back({std::move(canvas), frame->pts, frame->duration});
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard guard(lock);
            failure = std::current_exception();
        }
        const std::lock_guard guard(lock);
        produced = true;
        changed.notify_all();
    });
    try {
        for (;;) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !ready.empty() || produced; });
            if (ready.empty())
                break;
            Composited next = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
            guard.unlock();
            writer.write(next.canvas, next.pts, next.duration);
        }
    } catch (...) {
        {
            const std::lock_guard guard(lock);
            abandoned = true;
            changed.notify_all();
        }
        compositor.join();
        throw;
    }
    compositor.join();
    if (failure)
        std::rethrow_exception(failure);
    writer.finish();
}

} // namespace FramedVideo
