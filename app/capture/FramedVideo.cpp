#include "app/capture/FramedVideo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QPainter>
#include <QTransform>

#include "app/capture/DeviceFrame.h"
#include "app/capture/MovieReader.h"
#include "app/capture/PictureScaler.h"
#include "platform/system/Allocator.h"
#include "platform/system/WorkerThreads.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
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

using FramePtr = MovieReader::FramePtr;

constexpr AVPixelFormat canvasFormat = AV_PIX_FMT_YUVA444P10LE;
constexpr std::uint16_t opaque = 1023; // full alpha in 10 bits

// A picture of FFmpeg's own allocation, with the padding its readers and writers need.
FramePtr makeFrame(AVPixelFormat format, QSize size) {
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw Failure(Failure::Case::export_, "Out of memory");
    frame->format = format;
    frame->width = size.width();
    frame->height = size.height();
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0)
        exportFailed("Out of memory", status);
    return frame;
}

// The bytes of a picture's buffers.
std::size_t bytesOf(const AVFrame* frame) {
    std::size_t bytes = 0;
    for (const AVBufferRef* buffer : frame->buf)
        if (buffer)
            bytes += buffer->size;
    return bytes;
}

// The bytes of a picture of `format` at `size`, as makeFrame allocates it.
std::size_t frameBytes(AVPixelFormat format, QSize size) {
    const int bytes = av_image_get_buffer_size(format, size.width(), size.height(), 1);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::uint16_t* row(const AVFrame* frame, int plane, int y) {
    return reinterpret_cast<std::uint16_t*>(frame->data[plane] +
                                            static_cast<std::ptrdiff_t>(y) * frame->linesize[plane]);
}

// The colours a framed movie is written in, which it states in its frames and its sample
// description ('colr'): the source's own, in video range. The pictures keep their samples (a
// 4:2:0 picture is copied, and libswscale keeps a Y'CbCr picture's matrix), so the movie states
// the source's matrix, as far as a ProRes frame can state it: BT.601, BT.709 or BT.2020. A source
// that states none is BT.601, as FFmpeg's players read it; one of the older matrices is stated as
// the nearest of the three. Primaries and transfer are the source's where ProRes knows them
// (transfers: BT.709's curve, PQ and HLG), else those that go with the matrix.
struct Colours {
    AVColorPrimaries primaries = AVCOL_PRI_SMPTE170M;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVColorSpace matrix = AVCOL_SPC_SMPTE170M;
    float red = 0.299f, blue = 0.114f; // the matrix's luma weights, Kr and Kb
};

Colours coloursOf(const AVCodecParameters* source) {
    Colours colours;
    switch (source->color_space) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_SMPTE240M:
        colours.matrix = AVCOL_SPC_BT709;
        colours.primaries = AVCOL_PRI_BT709;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        colours.matrix = AVCOL_SPC_BT2020_NCL;
        colours.primaries = AVCOL_PRI_BT2020;
        break;
    default:
        break;
    }
    switch (source->color_primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
        colours.primaries = source->color_primaries;
        break;
    default:
        break;
    }
    if (source->color_trc == AVCOL_TRC_SMPTE2084 || source->color_trc == AVCOL_TRC_ARIB_STD_B67)
        colours.transfer = source->color_trc;
    if (const AVLumaCoefficients* weights = av_csp_luma_coeffs_from_avcsp(colours.matrix)) {
        colours.red = static_cast<float>(av_q2d(weights->cr));
        colours.blue = static_cast<float>(av_q2d(weights->cb));
    }
    return colours;
}

// A straight-alpha colour in the encoder's terms: 10-bit Y'CbCr in video range by the movie's
// matrix, and alpha.
std::array<std::uint16_t, 4> encoded(QRgb color, const Colours& colours) {
    const float r = qRed(color) / 255.0f, g = qGreen(color) / 255.0f, b = qBlue(color) / 255.0f;
    const auto value = [](float v) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1023.0f)));
    };
    const float kr = colours.red, kb = colours.blue;
    const float luma = kr * r + (1 - kr - kb) * g + kb * b;
    return {value(64 + 876 * luma), value(512 + 896 * (b - luma) / (2 * (1 - kb))),
            value(512 + 896 * (r - luma) / (2 * (1 - kr))),
            static_cast<std::uint16_t>(qAlpha(color) * 1023 / 255)};
}

// `image` (any format, straight or premultiplied) in the encoder's format, straight alpha.
FramePtr planar(const QImage& image, const Colours& colours) {
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    FramePtr result = makeFrame(canvasFormat, straight.size());
    for (int y = 0; y < straight.height(); ++y) {
        const auto* colors = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        std::uint16_t* planes[4] = {row(result.get(), 0, y), row(result.get(), 1, y), row(result.get(), 2, y),
                                    row(result.get(), 3, y)};
        for (int x = 0; x < straight.width(); ++x) {
            // The art is mostly transparent or one colour: each colour is worked out once a run.
            if (x == 0 || colors[x] != colors[x - 1]) {
                const auto value = encoded(colors[x], colours);
                for (int plane = 0; plane < 4; ++plane)
                    planes[plane][x] = value[plane];
            } else {
                for (int plane = 0; plane < 4; ++plane)
                    planes[plane][x] = planes[plane][x - 1];
            }
        }
    }
    return result;
}

// A quarter, half or three-quarter turn clockwise of the first `planes` planes of `from` into `to`,
// whose sides are already exchanged for a quarter turn.
void turn(const AVFrame* from, AVFrame* to, int degrees, int planes) {
    const int w = from->width, h = from->height;
    for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < to->height; ++y) {
            std::uint16_t* out = row(to, plane, y);
            for (int x = 0; x < to->width; ++x) {
                const int sx = degrees == 90 ? y : degrees == 180 ? w - 1 - x : w - 1 - y;
                const int sy = degrees == 90 ? h - 1 - x : degrees == 180 ? h - 1 - y : x;
                out[x] = row(from, plane, sy)[sx];
            }
        }
}

// How each picture goes onto the canvas, worked out once per movie in the canvas's orientation:
// where the picture lies, the frame art around it, the runs of canvas pixels that show the
// picture as it is (inside the mask, nothing on top) and the few pixels that mix it with the art
// (the mask's soft edge, buttons over the screen).
struct Stencil {
    struct Run {
        int y, from, to; // canvas row and columns [from, to)
    };
    struct Mixed {
        int x, y;                           // on the canvas
        float coverage;                     // of the picture, by the mask
        std::array<std::uint16_t, 4> under; // Y, U, V, A of the lower layer
        std::array<std::uint16_t, 4> over;  // and of the upper one; A 0 without one
    };
    Colours colours; // of the canvas
    QSize canvas;
    QRect picture;       // where the picture goes on the canvas; may reach past its edges
    FramePtr background; // the lower layer with the upper one on it
    std::vector<Run> runs;
    std::vector<Mixed> mixed;
};

Stencil makeStencil(const DeviceFrame::VideoLayers& layers, QSize shown, bool turned, bool pictureAlpha,
                    const Colours& colours) {
    const QImage& under = layers.under;
    const QRectF& screenRect = layers.art.screenRect;
    const double scale = layers.art.scale;
    // Where the picture's top left goes on the art, in pixels; the screen's bottom edge is rounded
    // first, as measured from the canvas's bottom.
    const QSize inArt = turned ? shown.transposed() : shown;
    const int originX = static_cast<int>(std::lround(screenRect.left() * scale));
    const int originBottom = static_cast<int>(std::lround(under.height() - screenRect.bottom() * scale));
    QRect picture(QPoint(originX, under.height() - originBottom - inArt.height()), inArt);

    QImage lower = under;
    std::optional<QImage> upper = layers.over;
    QImage mask;
    if (layers.mask)
        mask = layers.mask->size() == inArt
                   ? *layers.mask
                   : layers.mask->scaled(inArt, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (turned) {
        // The art is turned to the picture rather than every picture to the art.
        const auto back = [](const QImage& image) { return image.transformed(QTransform().rotate(-90)); };
        lower = back(lower);
        if (upper)
            upper = back(*upper);
        if (!mask.isNull())
            mask = back(mask);
        const int width = under.width();
        picture =
            QRect(picture.y(), width - picture.x() - picture.width(), picture.height(), picture.width());
    }
    if (!mask.isNull())
        mask.convertTo(QImage::Format_ARGB32);

    Stencil stencil;
    stencil.colours = colours;
    stencil.canvas = lower.size();
    stencil.picture = picture;
    QImage both = lower.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (upper) {
        QPainter painter(&both);
        painter.drawImage(0, 0, *upper);
    }
    stencil.background = planar(both, colours);
    lower.convertTo(QImage::Format_ARGB32);
    if (upper)
        upper->convertTo(QImage::Format_ARGB32);

    const QRect shownPart = picture.intersected(QRect(QPoint(), stencil.canvas));
    for (int y = shownPart.top(); y <= shownPart.bottom(); ++y) {
        const auto* coverage =
            mask.isNull() ? nullptr : reinterpret_cast<const QRgb*>(mask.constScanLine(y - picture.y()));
        const auto* below = reinterpret_cast<const QRgb*>(lower.constScanLine(y));
        const auto* above = upper ? reinterpret_cast<const QRgb*>(upper->constScanLine(y)) : nullptr;
        int runStart = -1;
        for (int x = shownPart.left(); x <= shownPart.right() + 1; ++x) {
            bool plain = false;
            if (x <= shownPart.right()) {
                const int shape = coverage ? qAlpha(coverage[x - picture.x()]) : 255;
                const int covered = above ? qAlpha(above[x]) : 0;
                plain = shape == 255 && covered == 0 && !pictureAlpha;
                if (!plain && (shape > 0 || covered > 0 || pictureAlpha)) {
                    stencil.mixed.push_back(
                        {x, y, static_cast<float>(shape) / 255.0f, encoded(below[x], colours),
                         above ? encoded(above[x], colours) : std::array<std::uint16_t, 4>{}});
                }
                // A pixel the mask cuts away wholly, with nothing on it, keeps the background.
            }
            if (plain && runStart < 0)
                runStart = x;
            if (!plain && runStart >= 0) {
                stencil.runs.push_back({y, runStart, x});
                runStart = -1;
            }
        }
    }
    return stencil;
}

// A fresh canvas: the background, fully opaque where the picture shows as it is.
FramePtr makeCanvas(const Stencil& stencil) {
    FramePtr canvas = makeFrame(canvasFormat, stencil.canvas);
    for (int plane = 0; plane < 4; ++plane)
        for (int y = 0; y < stencil.canvas.height(); ++y)
            std::memcpy(row(canvas.get(), plane, y), row(stencil.background.get(), plane, y),
                        static_cast<std::size_t>(stencil.canvas.width()) * 2);
    for (const auto& run : stencil.runs)
        std::fill(row(canvas.get(), 3, run.y) + run.from, row(canvas.get(), 3, run.y) + run.to, opaque);
    return canvas;
}

// Puts a picture onto a canvas made by makeCanvas for the same stencil; only the pixels the
// picture reaches are written. `copy(plane, to, y, x, count)` writes `count` values of a plane of
// the picture's row `y` from column `x` in the encoder's format; `sample(plane, x, y)` reads one.
template <typename Copy, typename Sample>
void paint(const Stencil& stencil, bool pictureAlpha, AVFrame* canvas, Copy copy, Sample sample) {
    const int px = stencil.picture.x(), py = stencil.picture.y();
    for (const auto& run : stencil.runs)
        for (int plane = 0; plane < 3; ++plane)
            copy(plane, row(canvas, plane, run.y) + run.from, run.y - py, run.from - px, run.to - run.from);
    // Straight-alpha "over", twice: the masked picture over the lower layer, the upper layer over
    // that. Mixing in Y'CbCr gives what mixing in RGB would, the conversion being affine.
    for (const auto& mixed : stencil.mixed) {
        const int sx = mixed.x - px, sy = mixed.y - py;
        float source[3];
        for (int plane = 0; plane < 3; ++plane)
            source[plane] = sample(plane, sx, sy);
        const float alpha = mixed.coverage * (pictureAlpha ? sample(3, sx, sy) / 1023.0f : 1.0f);
        const float underAlpha = mixed.under[3] / 1023.0f;
        const float overAlpha = mixed.over[3] / 1023.0f;
        const float middle = alpha + underAlpha * (1 - alpha);
        const float result = overAlpha + middle * (1 - overAlpha);
        for (int plane = 0; plane < 3; ++plane) {
            float value = mixed.under[plane];
            if (middle > 0)
                value = (source[plane] * alpha + mixed.under[plane] * underAlpha * (1 - alpha)) / middle;
            if (result > 0)
                value = (mixed.over[plane] * overAlpha + value * middle * (1 - overAlpha)) / result;
            row(canvas, plane, mixed.y)[mixed.x] = static_cast<std::uint16_t>(std::lround(value));
        }
        row(canvas, 3, mixed.y)[mixed.x] = static_cast<std::uint16_t>(std::lround(result * 1023));
    }
}

// A picture already in the encoder's format (with or without alpha), at the stencil's size.
void paintConverted(const Stencil& stencil, const AVFrame* picture, bool pictureAlpha, AVFrame* canvas) {
    paint(
        stencil, pictureAlpha, canvas,
        [&](int plane, std::uint16_t* to, int y, int x, int count) {
            std::memcpy(to, row(picture, plane, y) + x, static_cast<std::size_t>(count) * 2);
        },
        [&](int plane, int x, int y) { return row(picture, plane, y)[x]; });
}

// Whether a decoded picture can go onto the canvas as it is: 8-bit 4:2:0 in video range (what
// the recorders write) at the stencil's size, unturned.
bool paintsDirectly(const AVFrame* decoded, QSize size, int rotation) {
    return decoded->format == AV_PIX_FMT_YUV420P && decoded->color_range != AVCOL_RANGE_JPEG &&
           rotation == 0 && QSize(decoded->width, decoded->height) == size;
}

// Such a picture straight from the decoder: each sample widened to 10 bits, each colour sample
// spread over the four pixels it stands for (what libswscale's nearest-sample conversion gives).
void paintDirectly(const Stencil& stencil, const AVFrame* decoded, AVFrame* canvas) {
    const auto line = [&](int plane, int y) {
        return decoded->data[plane] +
               static_cast<std::ptrdiff_t>(plane ? y / 2 : y) * decoded->linesize[plane];
    };
    paint(
        stencil, false, canvas,
        [&](int plane, std::uint16_t* to, int y, int x, int count) {
            const std::uint8_t* from = line(plane, y);
            if (plane == 0)
                for (int i = 0; i < count; ++i)
                    to[i] = static_cast<std::uint16_t>(from[x + i] << 2);
            else
                for (int i = 0; i < count; ++i)
                    to[i] = static_cast<std::uint16_t>(from[(x + i) / 2] << 2);
        },
        [&](int plane, int x, int y) { return line(plane, y)[plane ? x / 2 : x] << 2; });
}

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

// One ProRes 4444 encoder, which codes one canvas at a time into a packet of its own. ProRes
// codes every picture on its own, so a few of them, each on its own thread, make one stream.
class Encoder {
public:
    Encoder(QSize size, AVRational timeBase, AVRational frameRate, const Colours& colours) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec)
            throw Failure(Failure::Case::export_, "No HEVC encoder");
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_)
            throw Failure(Failure::Case::export_, "Out of memory");
        context_->width = size.width();
        context_->height = size.height();
        context_->pix_fmt = canvasFormat;
        context_->time_base = timeBase;
        context_->framerate = frameRate;
        context_->profile = FF_PROFILE_PRORES_4444;
        // Stated, through the stream's parameters, in the sample description; each frame states
        // them again (encode).
        context_->color_primaries = colours.primaries;
        context_->color_trc = colours.transfer;
        context_->colorspace = colours.matrix;
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->thread_count = 1; // the threads are ours
        av_opt_set(context_->priv_data, "vendor", "apl0", 0);
        if (const int status = avcodec_open2(context_.get(), codec, nullptr); status < 0)
            exportFailed("Couldn’t start the ProRes 4444 encoder", status);
        // The movie's sample description declares the alpha with a depth of 32; left unset, it
        // says 24 (colour alone), and players and editors may show the surroundings opaque.
        context_->bits_per_coded_sample = 32;
    }

    const AVCodecContext* context() const { return context_.get(); }

    // The output buffer that FFmpeg keeps for each encoder of pictures of `size`: 16 bytes a pixel
    // of the picture rounded to whole macroblocks, cleared (so resident) when first used.
    static std::size_t bufferBytes(QSize size) {
        const auto rounded = [](int side) { return static_cast<std::size_t>((side + 15) / 16 * 16); };
        return rounded(size.width()) * rounded(size.height()) * 16;
    }

    // The packet of `canvas`, with the picture's time. The encoder lets go of the canvas before
    // this returns.
    PacketPtr encode(AVFrame* canvas, std::int64_t pts, std::int64_t duration) {
        canvas->pts = pts;
        // The ProRes encoder writes each frame's header from the picture's own colours.
        canvas->color_primaries = context_->color_primaries;
        canvas->color_trc = context_->color_trc;
        canvas->colorspace = context_->colorspace;
        canvas->color_range = context_->color_range;
        if (const int status = avcodec_send_frame(context_.get(), canvas); status < 0)
            exportFailed("Couldn’t encode the movie", status);
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            throw Failure(Failure::Case::export_, "Out of memory");
        // An intra-only encoder answers each picture at once.
        if (const int status = avcodec_receive_packet(context_.get(), packet.get()); status < 0)
            exportFailed("Couldn’t encode the movie", status);
        packet->pts = packet->dts = pts;
        packet->duration = duration;
        return packet;
    }

private:
    std::unique_ptr<AVCodecContext, CodecFree> context_;
};

// A QuickTime movie of one video stream, written packet by packet in picture order.
class Writer {
public:
    Writer(const fs::path& output, const AVCodecContext* encoder) {
        if (const int status = avformat_alloc_output_context2(&format_, nullptr, "mov", output.c_str());
            status < 0)
            exportFailed("Couldn’t make the movie", status);
        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_)
            throw Failure(Failure::Case::export_, "Out of memory");
        if (const int status = avcodec_parameters_from_context(stream_->codecpar, encoder); status < 0)
            exportFailed("Couldn’t make the movie", status);
        stream_->time_base = encoder->time_base;
        timeBase_ = encoder->time_base;
        if (const int status = avio_open(&format_->pb, output.c_str(), AVIO_FLAG_WRITE); status < 0)
            exportFailed("Couldn’t write " + output.filename().string(), status);
        if (const int status = avformat_write_header(format_, nullptr); status < 0)
            exportFailed("Couldn’t write the movie", status);
    }
    ~Writer() {
        if (format_ && format_->pb)
            avio_closep(&format_->pb);
        avformat_free_context(format_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(AVPacket* packet) {
        av_packet_rescale_ts(packet, timeBase_, stream_->time_base);
        packet->stream_index = stream_->index;
        if (const int status = av_write_frame(format_, packet); status < 0)
            exportFailed("Couldn’t write the movie", status);
    }
    void finish() {
        if (const int status = av_write_trailer(format_); status < 0)
            exportFailed("Couldn’t finish the movie", status);
        if (const int status = avio_closep(&format_->pb); status < 0)
            exportFailed("Couldn’t finish the movie", status);
    }

private:
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVRational timeBase_{};
};

// Brings decoded pictures into the encoder's format at the track's size and shown orientation:
// converted with libswscale into a padded picture of its own, then turned when the track's matrix
// asks for it.
class Converter {
public:
    Converter(int rotation, bool alpha, QSize natural, AVColorSpace matrix)
        : rotation_(rotation)
        , format_(alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE)
        , natural_(natural)
        , matrix_(matrix) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    const AVFrame* convert(const AVFrame* decoded) {
        const QSize natural = natural_;
        if (!converted_) {
            converted_ = makeFrame(format_, natural);
            // The matrix RGB pictures are written in; Y'CbCr ones keep their own.
            converted_->colorspace = matrix_;
            converted_->color_range = AVCOL_RANGE_MPEG;
        }
        // At the track's size only the colour samples are spread, each over the pixels it stands
        // for, as players show them.
        const int scaling = QSize(decoded->width, decoded->height) == natural ? SWS_POINT : SWS_BILINEAR;
        if (!scaler_.scale(decoded, converted_.get(), scaling))
            throw MovieReader::Error("Couldn’t convert the movie’s pictures");
        if (!rotation_)
            return converted_.get();
        if (!turned_)
            turned_ = makeFrame(format_, rotation_ % 180 ? natural.transposed() : natural);
        turn(converted_.get(), turned_.get(), rotation_, format_ == AV_PIX_FMT_YUVA444P10LE ? 4 : 3);
        return turned_.get();
    }

    // The bytes of its pictures.
    std::size_t bytes() const {
        return (converted_ ? bytesOf(converted_.get()) : 0) + (turned_ ? bytesOf(turned_.get()) : 0);
    }

private:
    int rotation_;
    AVPixelFormat format_;
    QSize natural_;
    AVColorSpace matrix_;
    PictureScaler scaler_;
    FramePtr converted_;
    FramePtr turned_;
};

// How many threads paint and code, and how many pictures may be taken from the reader before
// the writer has written them, so that the pictures held stay within pictureBudget: the reader
// may hold a decoded picture ahead (`reserved`), each worker holds its canvas (and converter) for
// the whole movie, the picture it paints and, once coded, the packet until its turn to be
// written comes.
struct Plan {
    int workers = 1;
    std::int64_t ahead = 1;
    std::size_t reserved = 0; // held outside the workers for the whole framing
};

Plan plan(std::size_t perWorker, std::size_t perPicture, unsigned cores, std::size_t reserved) {
    const std::size_t most = std::clamp(cores, 1u, 12u);
    const std::size_t budget = pictureBudget > reserved ? pictureBudget - reserved : 0;
    // Room for each worker's own picture and one more waiting behind it.
    const std::size_t each = perWorker + 2 * perPicture;
    Plan result;
    result.reserved = reserved;
    result.workers =
        static_cast<int>(std::clamp<std::size_t>(budget / std::max<std::size_t>(each, 1), 1, most));
    const std::size_t fixed = static_cast<std::size_t>(result.workers) * perWorker;
    const std::size_t room = budget > fixed ? budget - fixed : 0;
    const auto pictures = static_cast<std::int64_t>(room / std::max<std::size_t>(perPicture, 1));
    result.ahead = std::clamp<std::int64_t>(pictures, result.workers, 2 * std::int64_t{result.workers});
    return result;
}

// The bytes held in pictures, and the most at any time. Guarded by the caller's lock.
struct Held {
    std::size_t now = 0, most = 0;
    void add(std::size_t bytes) {
        now += bytes;
        most = std::max(most, now);
    }
    void remove(std::size_t bytes) { now -= std::min(now, bytes); }
};

// The pictures' rate: the stream's average, else its base rate.
AVRational frameRate(const AVStream* source) {
    AVRational rate = source->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = source->r_frame_rate;
    return rate;
}

// The plan for putting `reader`'s pictures onto `stencil`'s canvas on `cores` cores, from what the
// pictures cost: a canvas and an encoder's output buffer, a converted (and turned) copy of the
// picture when it cannot be painted as decoded, the decoded picture, and a coded one, allowed a
// byte a canvas pixel (ProRes 4444 of a busy screen takes less); and the decoded picture the
// reader holds ahead to tell a picture without a duration its own.
Plan planFor(const MovieReader& reader, const Stencil& stencil, bool pictureAlpha, unsigned cores) {
    const AVStream* source = reader.stream();
    const auto sourceFormat = static_cast<AVPixelFormat>(source->codecpar->format);
    const QSize natural = reader.naturalSize();
    const bool converts = pictureAlpha || sourceFormat != AV_PIX_FMT_YUV420P ||
                          source->codecpar->color_range == AVCOL_RANGE_JPEG || reader.rotation() != 0;
    const AVPixelFormat convertedFormat = pictureAlpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
    const std::size_t canvasBytes = frameBytes(canvasFormat, stencil.canvas);
    const std::size_t converterBytes =
        converts ? frameBytes(convertedFormat, natural) * (reader.rotation() ? 2 : 1) : 0;
    const std::size_t decodedBytes =
        std::max<std::size_t>(frameBytes(sourceFormat, natural), frameBytes(AV_PIX_FMT_YUV420P, natural));
    const std::size_t packetBytes =
        static_cast<std::size_t>(stencil.canvas.width()) * static_cast<std::size_t>(stencil.canvas.height());
    const std::size_t encoderBytes = Encoder::bufferBytes(stencil.canvas);
    return plan(canvasBytes + encoderBytes + converterBytes, decodedBytes + packetBytes,
                cores ? cores : std::thread::hardware_concurrency(), decodedBytes);
}

// The pictures on their way from the reader through the workers to the writer. Each worker takes
// the next decoded picture, puts it onto its own canvas and codes it, while the writing thread
// writes the packets in picture order. A canvas is used again for the worker's next picture: only
// the pixels the picture reaches change from one picture to the next. Workers stay at most `ahead`
// pictures in front of the writer, which bounds the memory.
class Pipeline {
public:
    Pipeline(MovieReader& reader, const Stencil& stencil, bool pictureAlpha, std::int64_t ahead, int workers)
        : reader_(reader)
        , stencil_(stencil)
        , pictureAlpha_(pictureAlpha)
        , natural_(reader.naturalSize())
        , ahead_(ahead)
        , running_(workers) {}

    // Counts bytes held from the start to the end, such as the encoders' buffers.
    void holdFixed(std::size_t bytes) {
        const std::lock_guard guard(lock_);
        held_.add(bytes);
    }

    // A worker's whole life: takes, paints and codes pictures until the reader runs out or the
    // framing stops. A failure stops every thread.
    void work(Encoder& encoder) {
        std::size_t own = 0; // this worker's canvas and converter
        try {
            Converter converter(reader_.rotation(), pictureAlpha_, natural_, stencil_.colours.matrix);
            FramePtr canvas = makeCanvas(stencil_);
            hold(own, bytesOf(canvas.get()));
            while (auto taken = take()) {
                if (!av_frame_is_writable(canvas.get())) {
                    canvas = makeCanvas(stencil_);
                    hold(own, bytesOf(canvas.get()) + converter.bytes());
                }
                paintPicture(taken->decoded.picture.get(), converter, canvas.get(), own);
                PacketPtr packet = encoder.encode(canvas.get(), taken->decoded.pts, taken->decoded.duration);
                taken->decoded.picture.reset();
                deliver(taken->number, taken->bytes, std::move(packet));
            }
        } catch (...) {
            fail(std::current_exception());
        }
        const std::lock_guard guard(lock_);
        held_.remove(own);
        --running_;
        changed_.notify_all();
    }

    // Writes the packets in picture order as they come, until every picture is written, every
    // worker has ended or the framing stops. A failure stops every thread.
    void writeInOrder(Writer& writer) {
        try {
            while (PacketPtr next = nextInOrder()) {
                const auto size = static_cast<std::size_t>(next->size);
                writer.write(next.get());
                next.reset();
                const std::lock_guard guard(lock_);
                held_.remove(size);
                ++written_;
                changed_.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Tells every worker to stop.
    void stop() {
        const std::lock_guard guard(lock_);
        stopped_ = true;
        changed_.notify_all();
    }

    // The first failure of any thread, if any. Read once the threads have ended.
    std::exception_ptr failure() const { return failure_; }
    std::size_t mostHeld() const { return held_.most; }

private:
    struct Taken {
        std::int64_t number;
        MovieReader::Decoded decoded;
        std::size_t bytes;
    };

    // Moves a worker's count of its own bytes to `bytes`.
    void hold(std::size_t& counted, std::size_t bytes) {
        const std::lock_guard guard(lock_);
        held_.remove(counted);
        held_.add(bytes);
        counted = bytes;
    }

    // The next decoded picture, once the writer is near enough; nothing when the reader has run
    // out or the framing stops. One worker reads at a time; the others paint and code meanwhile.
    std::optional<Taken> take() {
        std::unique_lock reading(readLock_);
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return stopped_ || end_ || taken_ - written_ < ahead_; });
        if (stopped_ || end_)
            return std::nullopt;
        guard.unlock();
        auto decoded = reader_.nextDecoded();
        guard.lock();
        if (!decoded) {
            end_ = taken_;
            changed_.notify_all();
            return std::nullopt;
        }
        const std::size_t bytes = bytesOf(decoded->picture.get());
        held_.add(bytes);
        return Taken{taken_++, std::move(*decoded), bytes};
    }

    // Puts a decoded picture onto the canvas: as it is when it can be, else converted first.
    void paintPicture(const AVFrame* decoded, Converter& converter, AVFrame* canvas, std::size_t& own) {
        if (!pictureAlpha_ && paintsDirectly(decoded, natural_, reader_.rotation())) {
            paintDirectly(stencil_, decoded, canvas);
            return;
        }
        const AVFrame* converted = converter.convert(decoded);
        hold(own, bytesOf(canvas) + converter.bytes());
        paintConverted(stencil_, converted, pictureAlpha_, canvas);
    }

    // Hands a coded picture to the writer in place of its decoded one.
    void deliver(std::int64_t number, std::size_t decodedBytes, PacketPtr packet) {
        const std::lock_guard guard(lock_);
        held_.remove(decodedBytes);
        held_.add(static_cast<std::size_t>(packet->size));
        ready_.emplace(number, std::move(packet));
        changed_.notify_all();
    }

    // The packet to write next, once it is coded; nothing when every picture is written, every
    // worker has ended or the framing stops.
    PacketPtr nextInOrder() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] {
            return stopped_ || ready_.count(written_) || (end_ && written_ == *end_) || running_ == 0;
        });
        if (stopped_)
            return nullptr;
        const auto found = ready_.find(written_);
        if (found == ready_.end())
            return nullptr; // every picture is written
        PacketPtr next = std::move(found->second);
        ready_.erase(found);
        return next;
    }

    void fail(std::exception_ptr error) {
        const std::lock_guard guard(lock_);
        if (!failure_)
            failure_ = std::move(error);
        stopped_ = true;
        changed_.notify_all();
    }

    MovieReader& reader_;
    const Stencil& stencil_;
    const bool pictureAlpha_;
    const QSize natural_;
    const std::int64_t ahead_;
    std::mutex readLock_; // the reader's
    std::mutex lock_;     // everything below
    std::condition_variable changed_;
    std::map<std::int64_t, PacketPtr> ready_;
    std::int64_t taken_ = 0;          // pictures taken from the reader
    std::int64_t written_ = 0;        // packets written
    std::optional<std::int64_t> end_; // the number of pictures, once the reader has run out
    bool stopped_ = false;            // a failure: every thread stops
    int running_;
    std::exception_ptr failure_;
    Held held_;
};

Usage composeHere(const fs::path& video, const DeviceScreen& screen, const fs::path& output, unsigned cores) {
    MovieReader reader(video);
    if (!reader.hasVideo())
        throw Failure(Failure::Case::noVideo);
    const QSize shown = reader.displayedSize();
    const bool turned = (shown.height() < shown.width()) != (screen.height < screen.width);
    const auto layers = DeviceFrame::videoLayers(screen, turned ? shown.transposed() : shown);
    if (!layers)
        throw Failure(Failure::Case::noFrame);

    const AVStream* source = reader.stream();
    const AVPixFmtDescriptor* described =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->codecpar->format));
    const bool pictureAlpha = described && (described->flags & AV_PIX_FMT_FLAG_ALPHA);
    const Stencil stencil = makeStencil(*layers, shown, turned, pictureAlpha, coloursOf(source->codecpar));
    const Plan planned = planFor(reader, stencil, pictureAlpha, cores);
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (int i = 0; i < planned.workers; ++i)
        encoders.push_back(
            std::make_unique<Encoder>(stencil.canvas, source->time_base, frameRate(source), stencil.colours));
    Pipeline pipeline(reader, stencil, pictureAlpha, planned.ahead, planned.workers);
    pipeline.holdFixed(static_cast<std::size_t>(planned.workers) * Encoder::bufferBytes(stencil.canvas) +
                       planned.reserved);
    std::error_code ignored;
    fs::remove(output, ignored);
    Writer writer(output, encoders.front()->context());

    std::vector<std::thread> threads;
    try {
        for (auto& encoder : encoders)
            threads.emplace_back([&pipeline, &encoder] { pipeline.work(*encoder); });
    } catch (...) {
        pipeline.stop();
        for (auto& thread : threads)
            thread.join();
        throw;
    }
    pipeline.writeInOrder(writer);
    pipeline.stop();
    for (auto& thread : threads)
        thread.join();
    if (const auto failure = pipeline.failure())
        std::rethrow_exception(failure);
    writer.finish();
    return {planned.workers, pipeline.mostHeld()};
}

} // namespace

Failure::Failure(Case which, std::string message)
    : std::runtime_error(describe(which, message))
    , which_(which)
    , message_(std::move(message)) {}

Usage compose(const fs::path& video, const DeviceScreen& screen, const fs::path& output, unsigned cores) {
    // Every thread of the framing (the workers, the decoder's own) starts from this one and
    // inherits its lower priority; the caller's thread keeps its own.
    platform::mapLargeBlocksApart();
    struct GiveBack {
        ~GiveBack() { platform::releaseFreedMemory(); }
    } giveBack;
    return platform::runAtWorkerPriority([&] { return composeHere(video, screen, output, cores); });
}

} // namespace FramedVideo
