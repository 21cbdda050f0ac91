/*
 * Draws a device's bezel around its screen. art() reads chrome.json and the PDF art beside it into
 * a layout in points with two drawing functions, and render() turns those into bitmaps at the
 * screen's scale. framedImage stacks the layer under the screen, the masked screen and the layer
 * over it, while videoLayers hands out the layers separately. Still pictures go through
 * stillFrame, whose small list of rendered frames is shared by all callers under one mutex.
 * Missing art comes back as an empty optional or a null pointer.
 */
#include "app/capture/DeviceFrame.h"
#include "platform/system/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>

#include <QPainter>
#include <QTransform>
#include <QtPdf/QPdfDocument>

#include "app/capture/PNGEncoder.h"

namespace DeviceFrame {

namespace {

// An absent key, a value of another type or a non-object counts as 0, so a missing inset or offset
// means none. The contains() test must come first: indexing a const json object with an absent key
// is undefined.
double number(const nlohmann::json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number())
        return 0;
    return object[key].get<double>();
}

// Rounds to the nearest pixel, halves away from zero: 393.5 points at scale 3 are 1180.5, so 1181.
int pixels(double points, double scale) {
    return static_cast<int>(std::lround(points * scale));
}

} // namespace

std::optional<VectorImage> VectorImage::load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    // Held by a shared pointer, so the copies of a VectorImage that art() captures in its drawing
    // functions use one loaded document.
    auto document = std::make_shared<QPdfDocument>();
    if (document->load(QString::fromStdString(file.string())) != QPdfDocument::Error::None ||
        document->pageCount() < 1)
        return std::nullopt;
    VectorImage image;
    // The first page's size in points becomes the image's natural size. Bezel pieces and inputs
    // are placed by it, so an empty page is refused below.
    image.size_ = document->pagePointSize(0);
    image.document_ = std::move(document);
    if (image.size_.isEmpty())
        return std::nullopt;
    return image;
}

// Gives a null image for an empty size or a failed rendering, so callers test isNull(). The fixed
// 32-bit format is what maskedRows relies on when it reads pixels as QRgb.
QImage VectorImage::rendered(QSize pixels) const {
    if (pixels.isEmpty())
        return {};
    QImage image = document_->render(0, pixels);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void VectorImage::draw(QPainter& painter, const QRectF& rect) const {
    // Render at the device resolution the painter maps `rect` to, so the art stays sharp.
    const QRectF target = painter.transform().mapRect(rect);
    // With a painter scaled by 3, a 10 x 20 point rect is rendered at 30 x 60 pixels and drawn
    // back into the same rect. The minimum of 1 keeps art thinner than half a pixel from rounding
    // to nothing.
    const QSize size(std::max(1, static_cast<int>(std::lround(target.width()))),
                     std::max(1, static_cast<int>(std::lround(target.height()))));
    const QImage image = rendered(size);
    if (!image.isNull())
        painter.drawImage(rect, image);
}

std::optional<VectorImage> loadImage(const std::string& name, const std::filesystem::path& folder) {
    return VectorImage::load(folder / (name + ".pdf"));
}

// Fallback for a chrome.json that names no composite. Takes the first match in directory order,
// which is unspecified, and strips ".pdf" because loadImage appends it: "PhoneComposite.pdf" gives
// "PhoneComposite". A folder that cannot be read ends the loop through `error` instead of
// throwing.
std::optional<std::string> compositeName(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string suffix = "Composite.pdf";
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name.substr(0, name.size() - 4);
    }
    return std::nullopt;
}

void drawBezel(QPainter& painter, const std::vector<VectorImage>& pieces, const QRectF& rect) {
    // The pieces are known only by position, in the order of the key list in art(). That list
    // skips what fails to load, which shifts the later ones, so any count but eight is
    // meaningless.
    if (pieces.size() != 8)
        return;
    const auto& topLeft = pieces[0];
    const auto& top = pieces[1];
    const auto& topRight = pieces[2];
    const auto& left = pieces[3];
    const auto& right = pieces[4];
    const auto& bottomLeft = pieces[5];
    const auto& bottom = pieces[6];
    const auto& bottomRight = pieces[7];
    const double x = rect.x(), y = rect.y(), W = rect.width(), H = rect.height();
    const double maxX = x + W, maxY = y + H;
    topLeft.draw(painter, QRectF(QPointF(x, y), topLeft.size()));
    topRight.draw(painter, QRectF(QPointF(maxX - topRight.size().width(), y), topRight.size()));
    bottomLeft.draw(painter, QRectF(QPointF(x, maxY - bottomLeft.size().height()), bottomLeft.size()));
    bottomRight.draw(painter,
                     QRectF(QPointF(maxX - bottomRight.size().width(), maxY - bottomRight.size().height()),
                            bottomRight.size()));
    // Corners keep their own size and the edges are stretched to fill what lies between: in a rect
    // 400 wide with corners 60 wide, the top edge starts at x + 60 and is 280 wide.
    top.draw(painter, QRectF(x + topLeft.size().width(), y,
                             W - topLeft.size().width() - topRight.size().width(), top.size().height()));
    bottom.draw(painter,
                QRectF(x + bottomLeft.size().width(), maxY - bottom.size().height(),
                       W - bottomLeft.size().width() - bottomRight.size().width(), bottom.size().height()));
    left.draw(painter, QRectF(x, y + topLeft.size().height(), left.size().width(),
                              H - topLeft.size().height() - bottomLeft.size().height()));
    right.draw(painter,
               QRectF(maxX - right.size().width(), y + topRight.size().height(), right.size().width(),
                      H - topRight.size().height() - bottomRight.size().height()));
}

// Draws one of the two layers of inputs and is called once for each, with `rect` being the bezel.
// An entry that is malformed or whose image doesn't load is skipped without affecting the others.
void drawInputs(QPainter& painter, const nlohmann::json& inputs, bool onTop,
                const std::filesystem::path& resources, const QRectF& rect) {
    if (!inputs.is_array())
        return;
    for (const auto& input : inputs) {
        if (!input.is_object())
            continue;
        // A missing or non-boolean "onTop" puts the input in the layer under the bezel.
        const bool layer =
            input.contains("onTop") && input["onTop"].is_boolean() && input["onTop"].get<bool>();
        if (layer != onTop)
            continue;
        if (!input.contains("image") || !input["image"].is_string())
            continue;
        const auto image = loadImage(input["image"].get<std::string>(), resources);
        if (!image)
            continue;
        if (!input.contains("offsets") || !input["offsets"].is_object() ||
            !input["offsets"].contains("normal") || !input["offsets"]["normal"].is_object())
            continue;
        const auto& normal = input["offsets"]["normal"];
        const double dx = number(normal, "x"), dy = number(normal, "y");
        const double iw = image->size().width(), ih = image->size().height();
        const std::string anchor =
            input.contains("anchor") && input["anchor"].is_string() ? input["anchor"].get<std::string>() : "";
        // The image is placed just outside the anchored edge and then shifted. For "top" with
        // rect.y() 10, height 4 and dy 1, it starts at 7 and ends at 11, one point inside the
        // bezel. For "bottom" dy is subtracted, so a positive value also moves it inwards. Any
        // other anchor, or none, counts as the right edge.
        QPointF origin;
        if (anchor == "top")
            origin = {rect.x() + dx, rect.y() - ih + dy};
        else if (anchor == "bottom")
            origin = {rect.x() + dx, rect.y() + rect.height() - dy};
        else if (anchor == "left")
            origin = {rect.x() - iw + dx, rect.y() + dy};
        else
            origin = {rect.x() + rect.width() + dx, rect.y() + dy};
        image->draw(painter, QRectF(origin, image->size()));
    }
}

// `size` is the screen's size in points, and the bezel and canvas are built outwards from it.
// There is a layout only with a composite or with all eight pieces.
std::optional<Art> art(const DeviceScreen& screen, QSizeF size) {
    if (!screen.chrome)
        return std::nullopt;
    const auto resources = *screen.chrome / "Contents" / "Resources";
    const auto text = platform::readFile(resources / "chrome.json", platform::maxManifestFileSize);
    if (!text)
        return std::nullopt;
    // With exceptions turned off, invalid JSON gives a discarded value, which fails the
    // is_object() test below.
    const auto root = nlohmann::json::parse(*text, nullptr, false);
    if (!root.is_object() || !root.contains("images") || !root["images"].is_object())
        return std::nullopt;
    const auto& images = root["images"];
    if (!images.contains("sizing") || !images["sizing"].is_object())
        return std::nullopt;
    const auto& sizing = images["sizing"];

    // The folder is searched only when chrome.json names no composite. A named one that fails to
    // load leads straight to the pieces.
    std::optional<VectorImage> composite;
    if (images.contains("composite") && images["composite"].is_string())
        composite = loadImage(images["composite"].get<std::string>(), resources);
    else if (const auto name = compositeName(resources))
        composite = loadImage(*name, resources);
    std::vector<VectorImage> pieces;
    // This order is the one drawBezel unpacks by index; change both together.
    for (const char* key :
         {"topLeft", "top", "topRight", "left", "right", "bottomLeft", "bottom", "bottomRight"})
        if (images.contains(key) && images[key].is_string())
            if (auto piece = loadImage(images[key].get<std::string>(), resources))
                pieces.push_back(std::move(*piece));
    if (!composite && pieces.size() != 8)
        return std::nullopt;

    const double L = number(sizing, "leftWidth"), R = number(sizing, "rightWidth");
    const double T = number(sizing, "topHeight"), B = number(sizing, "bottomHeight");
    const nlohmann::json padding = images.contains("devicePadding") && images["devicePadding"].is_object()
                                       ? images["devicePadding"]
                                       : nlohmann::json::object();
    const double pl = number(padding, "left"), pr = number(padding, "right");
    const double pt = number(padding, "top"), pb = number(padding, "bottom");
    const double w = size.width(), h = size.height();

    Art result;
    // Across, with padding 10, side widths 20 and a screen 400 wide: the bezel starts at 10 and is
    // 440 wide, the canvas is 460 wide and the screen starts at 30. The vertical sums work the
    // same way. The padding leaves room for inputs that stick out of the bezel.
    const QRectF bezel(pl, pt, L + w + R, T + h + B);
    result.canvas = QSizeF(pl + L + w + R + pr, pt + T + h + B + pb);
    result.screenRect = QRectF(pl + L, pt + T, w, h);
    result.scale = screen.scale;
    const nlohmann::json inputs =
        root.contains("inputs") && root["inputs"].is_array() ? root["inputs"] : nlohmann::json::array();
    if (screen.mask)
        result.mask = VectorImage::load(*screen.mask);
    // Tells callers whether an over layer is worth rendering. The test must stay the same as the
    // one for "onTop" in drawInputs, or inputs on top would be left out.
    for (const auto& input : inputs)
        if (input.is_object() && input.contains("onTop") && input["onTop"].is_boolean() &&
            input["onTop"].get<bool>())
            result.hasOver = true;
    // Everything is captured by value because the function outlives this call inside the returned
    // Art. Inputs come first so that the bezel covers the part of them that reaches inside it.
    result.drawUnder = [inputs, resources, bezel, composite, pieces](QPainter& painter) {
        drawInputs(painter, inputs, false, resources, bezel);
        if (composite)
            composite->draw(painter, bezel);
        else
            drawBezel(painter, pieces, bezel);
    };
    result.drawOver = [inputs, resources, bezel](QPainter& painter) {
        drawInputs(painter, inputs, true, resources, bezel);
    };
    return result;
}

// Runs `draw` in points on a bitmap of `size` times `scale` pixels. A size that rounds to no
// pixels, or a bitmap that cannot be allocated, gives nothing.
std::optional<QImage> render(const std::function<void(QPainter&)>& draw, QSizeF size, double scale) {
    const int width = pixels(size.width(), scale), height = pixels(size.height(), scale);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // A new QImage has undefined contents; without this, leftover memory would show wherever
    // nothing is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // VectorImage::draw reads this transformation to choose its resolution, so it must be set
    // before `draw` runs.
    painter.scale(scale, scale);
    draw(painter);
    painter.end();
    return image;
}

// A quarter turn swaps the sides: 100 x 200 becomes 200 x 100. framedImage turns clockwise first
// and counterclockwise at the end, so the two cancel out.
std::optional<QImage> rotated(const QImage& bitmap, bool clockwise) {
    if (bitmap.isNull())
        return std::nullopt;
    QImage turned = bitmap.transformed(QTransform().rotate(clockwise ? 90 : -90));
    if (turned.isNull())
        return std::nullopt;
    return turned;
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    return PNGEncoder::encode(image);
}

// Takes the video's size in pixels and divides by the scale to get points: 1179 pixels at scale 3
// are 393. It lays out and renders anew at each call, without the kept still frames.
std::optional<VideoLayers> videoLayers(const DeviceScreen& screen, QSize pixelSize) {
    if (pixelSize.isEmpty() || screen.scale <= 0)
        return std::nullopt;
    const QSizeF content(pixelSize.width() / screen.scale, pixelSize.height() / screen.scale);
    auto layout = art(screen, content);
    if (!layout)
        return std::nullopt;
    auto under = render(layout->drawUnder, layout->canvas, layout->scale);
    if (!under)
        return std::nullopt;
    VideoLayers layers{*layout, std::move(*under), std::nullopt, std::nullopt};
    if (layout->hasOver)
        layers.over = render(layout->drawOver, layout->canvas, layout->scale);
    // The mask covers the screen alone, not the canvas, so it is drawn from the origin in a bitmap
    // of the content's size.
    if (layout->mask)
        layers.mask =
            render([&](QPainter& painter) { layout->mask->draw(painter, QRectF(QPointF(), content)); },
                   content, layout->scale);
    return layers;
}

namespace {

// What a kept still frame was rendered from: the art's files as they were, and the layout.
std::string stillFrameKey(const DeviceScreen& screen, QSizeF size) {
    std::ostringstream key;
    // Seventeen significant digits tell any two different doubles apart, so sizes that differ
    // slightly don't share a key.
    key.precision(17);
    key << size.width() << 'x' << size.height() << '@' << screen.scale;
    // Size and modification time stand in for the contents, so replaced art gives a new key and is
    // rendered again. A path that is no regular file adds only its name.
    const auto describe = [&key](const std::filesystem::path& file) {
        std::error_code error;
        const auto status = std::filesystem::status(file, error);
        key << '\n' << file.string();
        if (!error && std::filesystem::is_regular_file(status)) {
            key << ' ' << std::filesystem::file_size(file, error);
            key << ' ' << std::filesystem::last_write_time(file, error).time_since_epoch().count();
        }
    };
    // `screen.chrome` must be set; stillFrame checks it before asking for the key.
    const auto resources = *screen.chrome / "Contents" / "Resources";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(resources, error), end; !error && it != end;
         it.increment(error))
        files.push_back(it->path());
    // Directory order is unspecified; sorting gives the same files the same key each time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        describe(file);
    if (screen.mask)
        describe(*screen.mask);
    return key.str();
}

// Lists the rows with at least one pixel that is not fully opaque, as half-open ranges: if rows 0,
// 1 and 5 qualify, the result is (0, 2) and (5, 6). framedImage then applies the mask to those
// rows only.
std::vector<std::pair<int, int>> maskedRows(const QImage& mask) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < mask.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        const bool masked =
            std::any_of(line, line + mask.width(), [](QRgb pixel) { return qAlpha(pixel) != 255; });
        if (!masked)
            continue;
        // A run's end is one past its last row, so an end equal to y means this row follows
        // directly and extends the run.
        if (!runs.empty() && runs.back().second == y)
            runs.back().second = y + 1;
        else
            runs.emplace_back(y, y + 1);
    }
    return runs;
}

// Renders all the layers a still picture needs. If one of them fails to render there is no frame,
// and stillFrame then keeps nothing.
std::shared_ptr<const StillFrame> renderStillFrame(const DeviceScreen& screen, QSizeF size) {
    const auto layout = art(screen, size);
    if (!layout)
        return nullptr;
    auto under = render(layout->drawUnder, layout->canvas, layout->scale);
    if (!under)
        return nullptr;
    auto frame = std::make_shared<StillFrame>();
    frame->canvas = layout->canvas;
    frame->scale = layout->scale;
    frame->screenRect = layout->screenRect;
    frame->under = std::move(*under);
    if (layout->hasOver) {
        frame->over = render(layout->drawOver, layout->canvas, layout->scale);
        if (!frame->over)
            return nullptr;
    }
    if (layout->mask) {
        // This must give the same size as layerSize in framedImage, where the mask is laid on the
        // screen layer pixel for pixel, without scaling.
        const QRectF target = QTransform::fromScale(layout->scale, layout->scale).mapRect(layout->screenRect);
        const QSize pixels(std::max(1, static_cast<int>(std::lround(target.width()))),
                           std::max(1, static_cast<int>(std::lround(target.height()))));
        frame->mask = layout->mask->rendered(pixels);
        if (frame->mask->isNull())
            return nullptr;
        frame->maskedRows = maskedRows(*frame->mask);
    }
    return frame;
}

// The shared pointer lets a caller go on using a frame after it has been dropped from the list.
struct KeptStillFrame {
    std::string key;
    std::shared_ptr<const StillFrame> frame;
};

// A screen's frame is about 15 MB a layer: two are kept, the most recently used first.
constexpr std::size_t keptStillFrames = 2;

// Guards keptFrames(); hold it for every access to that list, reordering included.
std::mutex& stillFramesLock() {
    static std::mutex lock;
    return lock;
}

// Ordered from most to least recently used. A std::list can move an entry to the front without
// copying it or invalidating iterators.
std::list<KeptStillFrame>& keptFrames() {
    static std::list<KeptStillFrame> frames;
    return frames;
}

} // namespace

std::shared_ptr<const StillFrame> stillFrame(const DeviceScreen& screen, QSizeF size) {
    if (!screen.chrome || size.isEmpty() || screen.scale <= 0)
        return nullptr;
    // Built before the lock is taken, since it reads the file system. Doing it at each call is
    // what makes changed art noticed.
    const auto key = stillFrameKey(screen, size);
    {
        std::lock_guard guard(stillFramesLock());
        auto& frames = keptFrames();
        for (auto it = frames.begin(); it != frames.end(); ++it)
            if (it->key == key) {
                // splice leaves `it` valid, so the next line still reads the entry just moved.
                frames.splice(frames.begin(), frames, it);
                return it->frame;
            }
    }
    // Rendered outside the lock: two screens never wait for each other's art.
    auto frame = renderStillFrame(screen, size);
    if (!frame)
        return nullptr;
    std::lock_guard guard(stillFramesLock());
    auto& frames = keptFrames();
    // Another thread may have rendered and stored the same key while the lock was free. Its entry
    // is replaced, so a key occurs once in the list.
    std::erase_if(frames, [&key](const KeptStillFrame& kept) { return kept.key == key; });
    frames.push_front({key, frame});
    // One frame is added at a time, so removing one is enough: a third frame pushes out the least
    // recently used.
    if (frames.size() > keptStillFrames)
        frames.pop_back();
    return frame;
}

// Renders ahead of the first capture and leaves the result in the kept frames. The size must come
// out as framedImage computes it for a full-size capture, or the keys differ: 1179 x 2556 at scale
// 3 is 393 x 852 in both.
void prepareStillFrame(const DeviceScreen& screen) {
    if (screen.width > 0 && screen.height > 0 && screen.scale > 0)
        stillFrame(screen, QSizeF(screen.width / screen.scale, screen.height / screen.scale));
}

// Frames that callers still hold stay valid; the next stillFrame call renders again.
void clearStillFrames() {
    std::lock_guard guard(stillFramesLock());
    keptFrames().clear();
}

std::optional<QByteArray> framedPNG(const QImage& captured, const DeviceScreen& screen) {
    const auto picture = framedImage(captured, screen);
    if (!picture)
        return std::nullopt;
    return encodePNG(*picture);
}

std::optional<QImage> framedImage(const QImage& captured, const DeviceScreen& screen) {
    if (captured.isNull() || screen.scale <= 0)
        return std::nullopt;
    QImage bitmap = captured;
    // True when one is landscape and the other is not: a 1179 x 2556 screen with a 2556 x 1179
    // capture. A square counts as not landscape. The capture is turned to the screen's orientation
    // because the art exists only in that one.
    const bool turned = (screen.height < screen.width) != (bitmap.height() < bitmap.width());
    if (turned) {
        auto clockwise = rotated(bitmap, true);
        if (!clockwise)
            return std::nullopt;
        bitmap = std::move(*clockwise);
    }
    // Taken from the capture, not from the screen's nominal size, so the bezel is laid out around
    // what was captured.
    const QSizeF content(bitmap.width() / screen.scale, bitmap.height() / screen.scale);
    const auto frame = stillFrame(screen, content);
    if (!frame)
        return std::nullopt;
    // The screen goes through its own layer so the mask clips only the screen.
    const QRectF target = QTransform::fromScale(frame->scale, frame->scale).mapRect(frame->screenRect);
    const QSize layerSize(std::max(1, static_cast<int>(std::lround(target.width()))),
                          std::max(1, static_cast<int>(std::lround(target.height()))));
    QImage screenLayer;
    // A capture that already has the layer's size is used pixel for pixel; any other is scaled
    // smoothly into it below.
    if (bitmap.size() == layerSize) {
        screenLayer = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
        screenLayer = QImage(layerSize, QImage::Format_ARGB32_Premultiplied);
        if (screenLayer.isNull())
            return std::nullopt;
        screenLayer.fill(Qt::transparent);
        QPainter layer(&screenLayer);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        layer.drawImage(QRectF(QPointF(0, 0), QSizeF(layerSize)), bitmap);
    }
    if (screenLayer.isNull())
        return std::nullopt;
    if (frame->mask) {
        // Only where the mask is not opaque: elsewhere it keeps the screen as it is.
        QPainter layer(&screenLayer);
        // DestinationIn multiplies what is already in the layer by the mask's alpha: 0 clears a
        // pixel, 255 leaves it alone. That is why fully opaque rows can be left out.
        layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        for (const auto& [first, last] : frame->maskedRows)
            layer.drawImage(QPoint(0, first), *frame->mask,
                            QRect(0, first, frame->mask->width(), last - first));
    }
    // The kept frame is shared with other callers and must not change, so the picture is painted
    // on a deep copy.
    std::optional<QImage> picture = frame->under.copy();
    if (picture->isNull())
        return std::nullopt;
    {
        // The inner scope ends this painter before the picture is rotated or returned.
        QPainter painter(&*picture);
        const QPoint corner(static_cast<int>(std::lround(target.x())),
                            static_cast<int>(std::lround(target.y())));
        // At scale 3 a screenRect of (30, 20, 393, 852) maps to (90, 60, 1179, 2556), all whole,
        // and takes the direct path. An x of 30.5 maps to 91.5, which rounds to 92 and no longer
        // equals the target, so the layer is sampled instead.
        if (QRectF(corner, QSizeF(layerSize)) == target) {
            // On whole pixels at its own size: drawn as it is, without a transformation to sample.
            painter.drawImage(corner, screenLayer);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.scale(frame->scale, frame->scale);
            painter.drawImage(frame->screenRect, screenLayer);
        }
        if (frame->over) {
            // The over layer is already in canvas pixels, so the scale that the branch above may
            // have set has to go, or it would be applied twice.
            painter.resetTransform();
            painter.drawImage(0, 0, *frame->over);
        }
    }
    // Brings the picture back to the orientation of the capture, bezel included.
    if (turned)
        if (auto back = rotated(*picture, false))
            picture = std::move(back);
    return picture;
}

} // namespace DeviceFrame
