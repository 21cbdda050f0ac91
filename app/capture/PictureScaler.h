#pragma once

struct AVFrame;
struct SwsContext;

// Converts decoded pictures to another size and pixel format with libswscale, keeping one context
// while the pictures' sizes, formats, range and colour matrices stay the same. The picture's colour
// range is handed to libswscale as the picture states it: a full-range picture (a "J" format, or
// any picture marked full range) is converted from its plain format with the full range set, so
// its colours come out right and libswscale has no deprecated format to warn about at each picture.
// Y'CbCr is read in the colour matrix the picture states (BT.601, BT.709, BT.2020), BT.601 when it
// states none, as FFmpeg's players read it; RGB going into Y'CbCr is written in the matrix the
// target states (its `colorspace`, BT.601 when unset). Between two Y'CbCr formats libswscale keeps
// the samples as they are: the target is then in the picture's matrix. One scaler per thread; not
// copyable.
class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Converts `picture` into `target`, whose width, height and format are set and whose buffers
    // are allocated (with FFmpeg's padding: libswscale writes past the end of rows). `flags` are
    // libswscale's (SWS_POINT, SWS_BILINEAR). False when libswscale can't convert between the two.
    bool scale(const AVFrame* picture, AVFrame* target, int flags);

private:
    struct Shape {
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1;
        int targetWidth = 0, targetHeight = 0, targetFormat = -1;
        int flags = 0;
        bool fullRange = false;
        int sourceMatrix = 0, targetMatrix = 0; // libswscale's SWS_CS_* numbers
        bool operator==(const Shape&) const = default;
    };

    SwsContext* context_ = nullptr;
    Shape shape_;
};
