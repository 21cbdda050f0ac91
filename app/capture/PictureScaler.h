#pragma once

struct AVFrame;
struct SwsContext;

// Converts decoded pictures to another size and pixel format with libswscale, keeping one context
// while the pictures' sizes, formats and range stay the same. The picture's colour range is handed
// to libswscale as the picture states it: a full-range picture (a "J" format, or any picture marked
// full range) is converted from its plain format with the full range set, so its colours come out
// right and libswscale has no deprecated format to warn about at each picture. One scaler per
// thread; not copyable.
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
        bool operator==(const Shape&) const = default;
    };

    SwsContext* context_ = nullptr;
    Shape shape_;
};
