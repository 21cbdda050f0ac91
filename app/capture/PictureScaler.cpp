#include "app/capture/PictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// The plain format a full-range "J" format stands for; other formats stay as they are.
AVPixelFormat plainFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// libswscale's number for the coefficients of a colour matrix; its default (BT.601) for a matrix
// that is unspecified or that it has no coefficients for.
int swsMatrix(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT;
    }
}

} // namespace

PictureScaler::~PictureScaler() {
    sws_freeContext(context_);
}

bool PictureScaler::scale(const AVFrame* picture, AVFrame* target, int flags) {
    const auto format = static_cast<AVPixelFormat>(picture->format);
    const auto targetFormat = static_cast<AVPixelFormat>(target->format);
    Shape shape;
    shape.sourceWidth = picture->width;
    shape.sourceHeight = picture->height;
    shape.sourceFormat = plainFormat(format);
    shape.targetWidth = target->width;
    shape.targetHeight = target->height;
    shape.targetFormat = plainFormat(targetFormat);
    shape.flags = flags;
    shape.fullRange = picture->color_range == AVCOL_RANGE_JPEG || shape.sourceFormat != format;
    shape.sourceMatrix = swsMatrix(picture->colorspace);
    shape.targetMatrix = swsMatrix(target->colorspace);
    if (!context_ || !(shape == shape_)) {
        sws_freeContext(context_);
        context_ =
            sws_getContext(shape.sourceWidth, shape.sourceHeight, plainFormat(format), shape.targetWidth,
                           shape.targetHeight, plainFormat(targetFormat), flags, nullptr, nullptr, nullptr);
        shape_ = shape;
        if (!context_)
            return false;
        // The target keeps the range libswscale chose for its format (limited for YUV); the
        // source's range and both matrices are told. libswscale answers -1 between two YUV
        // formats, whose colour matrix it does not change, yet takes the ranges.
        int* sourceTable = nullptr;
        int* targetTable = nullptr;
        int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(context_, &sourceTable, &sourceRange, &targetTable, &targetRange,
                                     &brightness, &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(context_, sws_getCoefficients(shape.sourceMatrix),
                                     shape.fullRange ? 1 : 0, sws_getCoefficients(shape.targetMatrix),
                                     targetRange, brightness, contrast, saturation);
    }
    sws_scale(context_, picture->data, picture->linesize, 0, picture->height, target->data, target->linesize);
    return true;
}
