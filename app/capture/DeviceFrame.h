#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <nlohmann/json.hpp>

#include "app/capture/DeviceScreen.h"

class QPainter;
class QPdfDocument;

// The device frame art: DeviceKit's chrome bundle (chrome.json and PDF pieces) laid out around a
// screen image. Drawing is in points with the origin at the top left; bitmaps are made at the
// screen's scale. No shared state; callable from any thread.
namespace DeviceFrame {

// A vector image (the first page of a PDF) with its size in points. Drawn at the resolution of
// the painter it is drawn with.
class VectorImage {
public:
    static std::optional<VectorImage> load(const std::filesystem::path& file);
    QSizeF size() const { return size_; }
    // Draws the image scaled into `rect` (points of the painter's user space).
    void draw(QPainter& painter, const QRectF& rect) const;
    // The image rendered at `pixels`.
    QImage rendered(QSize pixels) const;

private:
    std::shared_ptr<QPdfDocument> document_;
    QSizeF size_;
};

// The frame laid out for one screen size.
struct Art {
    QSizeF canvas;     // the whole framed picture in points, padding included
    double scale = 1;  // pixels per point
    QRectF screenRect; // where the screen goes, in points
    std::optional<VectorImage> mask;
    std::function<void(QPainter&)> drawUnder; // buttons below, then the bezel
    std::function<void(QPainter&)> drawOver;  // buttons on top of the screen
    bool hasOver = false;
};

// The frame art of a recording, rendered once before its frames are composed.
struct VideoLayers {
    Art art;
    QImage under;               // drawUnder at art.scale; its size is the canvas in pixels
    std::optional<QImage> over; // drawOver, only when art.hasOver
    std::optional<QImage> mask; // the screen mask at the content size, only when the art has one
};

// The art of `screen`'s chrome for screen content of `size` points; nothing without a chrome,
// a readable chrome.json with "images" and "sizing", and a composite or all eight bezel pieces.
std::optional<Art> art(const DeviceScreen& screen, QSizeF size);
// `image` as PNG data; nothing when it cannot be encoded.
std::optional<QByteArray> encodePNG(const QImage& image);

// The frame of a still for screen content of one size, rendered once: the layers below and above
// the screen, and the screen mask at the screen's pixel size.
struct StillFrame {
    QSizeF canvas;
    double scale = 1;
    QRectF screenRect;
    QImage under;               // the canvas in pixels
    std::optional<QImage> over; // only when the art has an upper layer
    std::optional<QImage> mask; // only when the art has a mask
    // The runs of the mask's rows that are not wholly opaque (first row, one past the last): the
    // mask leaves the other rows as they are.
    std::vector<std::pair<int, int>> maskedRows;
};

// The still frame of `screen` for content of `size` points. The last two are kept, keyed on the
// chrome and mask files (their names, sizes and modification times), the size and the scale, so
// later screenshots of the same screen reuse them and replaced art is rendered anew. Nothing
// without usable art. Thread-safe; blocks while it renders.
std::shared_ptr<const StillFrame> stillFrame(const DeviceScreen& screen, QSizeF size);
// Renders the still frame of `screen` at its own pixel size, so that a capture about to be framed
// finds it ready. Blocks: run it beside the capture.
void prepareStillFrame(const DeviceScreen& screen);
// Forgets the kept still frames.
void clearStillFrames();

// `bitmap` inside its frame as PNG data. A capture turned against the screen's natural
// orientation is turned clockwise, framed and turned back. Nothing when there is no usable art
// or a rendering step fails.
std::optional<QByteArray> framedPNG(const QImage& bitmap, const DeviceScreen& screen);
// The framed picture itself (premultiplied ARGB), as framedPNG encodes it.
std::optional<QImage> framedImage(const QImage& bitmap, const DeviceScreen& screen);

// The layers for video of `pixelSize` (in the screen's own orientation: the caller exchanges the
// sides of a turned video); nothing when there is no usable art or a layer cannot be rendered.
std::optional<VideoLayers> videoLayers(const DeviceScreen& screen, QSize pixelSize);

// What `draw` paints on a transparent canvas of `size` points at `scale` (pixel sizes rounded,
// halves away from zero); nothing when the bitmap cannot be made.
std::optional<QImage> render(const std::function<void(QPainter&)>& draw, QSizeF size, double scale);
// A quarter turn of a bitmap.
std::optional<QImage> rotated(const QImage& bitmap, bool clockwise);
// folder/<name>.pdf.
std::optional<VectorImage> loadImage(const std::string& name, const std::filesystem::path& folder);
// The first entry of `folder` whose name ends with "Composite.pdf", without ".pdf".
std::optional<std::string> compositeName(const std::filesystem::path& folder);
// The eight bezel pieces (topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight)
// around `rect`; the middle stays empty.
void drawBezel(QPainter& painter, const std::vector<VectorImage>& pieces, const QRectF& rect);
// The inputs (buttons) of chrome.json on the layer `onTop`, placed by their anchor and offsets
// around the bezel rectangle `rect`. Images are loaded on every drawing.
void drawInputs(QPainter& painter, const nlohmann::json& inputs, bool onTop,
                const std::filesystem::path& resources, const QRectF& rect);

} // namespace DeviceFrame
