/*
 * Paints the setup guide's pictures, one animated scene for each phase. On a paint event moment()
 * turns the shared clock and the guide's state into the values of one instant, and drawScene()
 * fits the scene's 400 by 250 points into the widget and hands them to the phase's draw function.
 * That function asks its scene for a frame of plain numbers and draws them back to front with the
 * small helpers for blur, text, symbols and windows. What has to last between frames is kept in
 * the view: its start time, when the last step turned verified, and whether a still frame is
 * already up. The frame timer runs from the show event to the hide event.
 */
#include "app/network/ui/IllustrationView.h"

#include <chrono>
#include <cmath>
#include <functional>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/network/Illustrations.h"
#include "app/network/ui/GuideMotion.h"
#include "platform/symbols/SymbolIcons.h"

using namespace illustration;
using Phase = SetupGuide::Phase;

namespace {

const QColor accent(10, 132, 255);
const QColor green(52, 199, 89);
const QColor orange(255, 149, 0);
const QColor primary(0, 0, 0);
const QColor windowBackground(246, 246, 246);
const QColor material(242, 242, 247, 222); // the regular material over the scene's light backdrop

// Multiplies the colour's own alpha instead of replacing it: a colour at alpha 0.5 with opacity
// 0.2 ends at 0.1. The clamp lets callers pass easing values that stray outside 0 to 1.
QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(opacity * color.alphaF(), 0.0, 1.0)));
    return color;
}
QColor secondary() {
    return withAlpha(primary, 0.5);
}

// ---- Blur and shadows: drawn through an image at the painter's resolution.

// A box blur run three times each way, close to a Gaussian of `radius` pixels.
void blurImage(QImage& image, double radius) {
    // Half the width of the box: a radius of 10 gives r = 6 and a window of 13 pixels. It is at
    // least 1, so even a radius of 0 would blur here; drawBlurred() keeps such small radii away.
    const int r = std::max(1, static_cast<int>(std::lround(radius * 0.6)));
    const int w = image.width(), h = image.height();
    // The passes write their result over the image, so the row or column being worked on is first
    // copied here. One buffer, as long as the longer side, serves both directions.
    std::vector<QRgb> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h, count = horizontal ? h : w;
        for (int n = 0; n < count; ++n) {
            // Pixel `i` along the direction of the pass, in row `n` or column `n`. The cast needs
            // an image with 32-bit pixels, such as the one drawBlurred() makes.
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(n))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[n];
            };
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = at(i);
            // Positions beyond an end repeat the end pixel, so the window can hang over the edge
            // and still hold 2r + 1 values.
            auto pixel = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
            int sum[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i) {
                const QRgb p = pixel(i);
                sum[0] += qAlpha(p), sum[1] += qRed(p), sum[2] += qGreen(p), sum[3] += qBlue(p);
            }
            // The sums slide along the line, so the cost per pixel does not grow with the radius.
            // With r = 1 the window at i holds i - 1, i and i + 1; the step to the next pixel adds
            // i + 2 and takes away i - 1. The colours are premultiplied, so transparent neighbours
            // do not tint the average, and dividing all four sums alike keeps a colour value from
            // exceeding its alpha.
            const int size = 2 * r + 1;
            for (int i = 0; i < length; ++i) {
                at(i) = qRgba(sum[1] / size, sum[2] / size, sum[3] / size, sum[0] / size);
                const QRgb in = pixel(i + r + 1), out = pixel(i - r);
                sum[0] += qAlpha(in) - qAlpha(out);
                sum[1] += qRed(in) - qRed(out);
                sum[2] += qGreen(in) - qGreen(out);
                sum[3] += qBlue(in) - qBlue(out);
            }
        }
    };
    // Rows and then columns give a square box, and repeating the pair rounds off its corners.
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// Draws what `draw` paints within `bounds` (scene points), blurred by `radius` points.
void drawBlurred(QPainter& p, const QRectF& bounds, double radius,
                 const std::function<void(QPainter&)>& draw) {
    const QTransform world = p.worldTransform();
    // The painter's mean scale: the determinant is the factor for areas, so 2 times in both
    // directions gives 4, and its root 2. It turns radii in scene points into pixels of the
    // offscreen image.
    const double scale = std::sqrt(std::abs(world.determinant()));
    // Below a third of a pixel the blur would not show, so the drawing goes straight to the
    // painter. This also covers a radius of 0, which the smallest box in blurImage() would still
    // soften.
    if (radius * scale < 0.3) {
        draw(p);
        return;
    }
    // Room for the blur to run out. Three passes of about 0.6 radius each reach 1.8 radii, so a
    // margin of 3 leaves the image's edge untouched by the drawing.
    const double margin = radius * 3;
    const QRect device = world.mapRect(bounds.adjusted(-margin, -margin, margin, margin)).toAlignedRect();
    if (device.isEmpty())
        return;
    QImage image(device.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before blurImage() touches the pixels. It takes over
        // the hints and the transform but not the opacity or the clip.
        QPainter offscreen(&image);
        offscreen.setRenderHints(p.renderHints());
        // The world transform comes first and the shift second, which puts the top left corner of
        // `device` at the image's origin.
        offscreen.setWorldTransform(world * QTransform::fromTranslate(-device.left(), -device.top()));
        draw(offscreen);
    }
    blurImage(image, radius * scale);
    p.save();
    // The image is already transformed, so it is placed without the world transform. The opacity
    // and clip of `p` still hold and take effect here, once for the whole blurred drawing.
    p.resetTransform();
    p.drawImage(device.topLeft(), image);
    p.restore();
}

// Draws the shadow alone; the caller paints the shape over it afterwards. The offset is part of
// the path before it is measured, so the blurred image covers the shadow where it falls. The
// opacity multiplies with the painter's own, so a shadow fades together with its window.
void shadow(QPainter& p, const QPainterPath& shape, double opacity, double radius, QPointF offset) {
    const auto moved = shape.translated(offset);
    drawBlurred(p, moved.boundingRect(), radius,
                [&](QPainter& q) { q.fillPath(moved, withAlpha(Qt::black, opacity)); });
}

QPainterPath roundedPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// ---- Shapes and text

void capsule(QPainter& p, const QRectF& r, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half the shorter side makes the ends full half circles: 34 by 9 points gives a radius of
    // 4.5. Pen and brush stay changed on return, here and in the next helpers, so code that draws
    // after them has to set its own.
    const double radius = std::min(r.width(), r.height()) / 2;
    p.drawRoundedRect(r, radius, radius);
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// A 1-point border drawn inside `r`.
void border(QPainter& p, const QRectF& r, double radius, const QColor& color, double width = 1) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width));
    // A pen straddles its path, so the path moves in by half the pen's width and its corners
    // tighten by as much. A width of 4 on a radius of 22 draws along a path 2 points in with
    // radius 20, and the outer edge stays on `r`.
    const double inset = width / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset),
                      std::max(0.0, radius - inset));
}

QFont font(double size, int weight) {
    QFont f;
    // Pixel sizes are whole numbers, so halves round up: 9.5 is drawn at 10 and 7.5 at 8.
    // Measuring and drawing both come through here, which is what keeps measured widths and
    // heights true for the text that is drawn.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// Measures with the same font and word wrap as text(), so the alerts can size themselves before
// they draw. The height of 10000 is merely more than a text needs; the width alone decides where
// lines break.
double textHeight(const QString& s, double size, int weight, double width) {
    return QFontMetricsF(font(size, weight))
        .boundingRect(QRectF(0, 0, width, 1e4), Qt::TextWordWrap, s)
        .height();
}
double textWidth(const QString& s, double size, int weight) {
    return QFontMetricsF(font(size, weight)).horizontalAdvance(s);
}

// Word wrap is added whatever `flags` says, so a text wider than `r` goes on to another line. Use
// line() where that must not happen.
void text(QPainter& p, const QRectF& r, const QString& s, double size, int weight, const QColor& color,
          int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font(size, weight));
    p.setPen(color);
    p.drawText(r, flags | Qt::TextWordWrap, s);
}

// Text on one line however narrow `r` is: what does not fit runs on past its right edge, where
// the painter's clip cuts it off.
void line(QPainter& p, const QRectF& r, const QString& s, double size, int weight, const QColor& color) {
    p.setFont(font(size, weight));
    p.setPen(color);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, s);
}

void symbol(QPainter& p, const QRectF& r, const std::string& name, const QColor& color) {
    const double scale = std::sqrt(std::abs(p.worldTransform().determinant()));
    // Asks for twice the height the symbol will cover under the current transform, so it is scaled
    // down when drawn, not up: 15 points at scale 1 ask for 30. The image is stretched to fill
    // `r`, and a tiny symbol still asks for 8.
    const int pixels = std::max(8, static_cast<int>(std::ceil(r.height() * scale * 2)));
    p.drawImage(r, symbols::symbolImage(name, color, pixels));
}

// A symbol scaled about the centre of `r` and faded, as it comes or goes.
void scaledSymbol(QPainter& p, const QRectF& r, const std::string& name, const QColor& color,
                  guidemotion::Appearance look) {
    if (look.opacity <= 0 || look.scale <= 0)
        return;
    p.save();
    p.setOpacity(p.opacity() * std::min(look.opacity, 1.0));
    // The origin goes to the centre of `r` before scaling, and the symbol is drawn in the same
    // rectangle moved around that origin; scaling first would make it drift as it grows. The
    // opacity multiplies the painter's, so a fading parent fades the symbol too.
    p.translate(r.center());
    p.scale(look.scale, look.scale);
    symbol(p, r.translated(-r.center()), name, color);
    p.restore();
}

// A symbol in a coloured rounded square (the sidebar's and the lists' icons).
void iconTile(QPainter& p, const QRectF& r, const std::string& name, const QColor& fill, double glyph) {
    rounded(p, r, 4, fill);
    const QPointF c = r.center();
    // The symbol's box is one point larger than `glyph` on each side: 8 gives a box of 10 centred
    // in the tile.
    symbol(p, QRectF(c.x() - glyph / 2 - 1, c.y() - glyph / 2 - 1, glyph + 2, glyph + 2), name, Qt::white);
}

// ---- The kit

void miniWindow(QPainter& p, const QRectF& r, const std::function<void()>& content) {
    // `content` must draw with this same painter, or it misses the clip, and it works in the
    // caller's coordinates, not relative to `r`. The three lights come after it, so a title bar
    // painted by the content cannot hide them. The border waits until the clip is lifted, which
    // leaves its outer edge uncut.
    p.save();
    p.setClipPath(roundedPath(r, 12), Qt::IntersectClip);
    rounded(p, r, 12, windowBackground);
    content();
    const QColor lights[] = {QColor::fromRgbF(1.0f, 0.37f, 0.34f), QColor::fromRgbF(1.0f, 0.74f, 0.18f),
                             QColor::fromRgbF(0.16f, 0.79f, 0.25f)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(r.left() + 12 + i * 16, r.top() + 11, 10, 10));
    }
    p.restore();
    border(p, r, 12, withAlpha(primary, 0.1));
}

// The application's logo: the network symbol on an accent tile, kept square inside `r`.
void appMark(QPainter& p, const QRectF& r) {
    const double side = std::min(r.width(), r.height());
    const QRectF square(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    // The corner radius and the inset follow the side: a mark of 22 points gets an inset of 3.96
    // and a symbol of 14.08.
    rounded(p, square, side * 0.22, accent);
    symbol(p, square.adjusted(side * 0.18, side * 0.18, -side * 0.18, -side * 0.18), "network", Qt::white);
}

void pointer(QPainter& p, Point at, const PointerState& look, double opacity) {
    if (opacity <= 0)
        return;
    p.save();
    p.setOpacity(p.opacity() * std::min(opacity, 1.0));
    p.translate(at.x, at.y);
    // Drawn before the arrow's scaling, so a press does not shrink the ripple. It fades as its
    // value runs towards 1: at 0.25 the ring has opacity 0.75.
    if (look.ripple) {
        const double d = look.rippleDiameter();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(accent, 1 - *look.ripple), 2));
        p.drawEllipse(QRectF(-d / 2, -d / 2, d, d));
    }
    // The arrow's tip is the origin, so shrinking it for a press keeps the tip on the spot it
    // points at.
    const double scale = look.pressed ? 0.85 : 1;
    p.scale(scale, scale);
    const double w = 13, h = 19;
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 0.78 * h);
    arrow.lineTo(0.3 * w, 0.6 * h);
    arrow.lineTo(0.48 * w, h);
    arrow.lineTo(0.64 * w, 0.93 * h);
    arrow.lineTo(0.46 * w, 0.55 * h);
    arrow.lineTo(w, 0.55 * h);
    arrow.closeSubpath();
    shadow(p, arrow, 0.3, 2, {0, 1});
    p.setBrush(Qt::black);
    p.setPen(QPen(Qt::white, 1.2));
    p.drawPath(arrow);
    p.restore();
}

void miniToggle(QPainter& p, const QRectF& r, double on) {
    capsule(p, r, withAlpha(primary, 0.15));
    capsule(p, r, withAlpha(accent, on));
    // The knob's numbers fit a toggle of 24 by 14 points, the size the callers pass: 1.5 + 10 + 11
    // + 1.5 = 24, so `on` = 1 leaves the same gap on the right as 0 does on the left. The accent
    // lies over the grey track and fades in with the same value.
    const QRectF knob(r.left() + 1.5 + 10 * on, r.top() + 1.5, 11, 11);
    QPainterPath path;
    path.addEllipse(knob);
    shadow(p, path, 0.33, 0.5, {0, 0});
    p.fillPath(path, Qt::white);
}

// ---- Intro

double pillWidth(const netplan::NetworkProfile& profile) {
    // Margin, symbol, gap, name, margin. drawIntro() places the name 28 points in, which is the 10
    // + 12 + 6 here, and uses the same font; change them together.
    return 10 + 12 + 6 + textWidth(QString::fromStdString(profile.name), 11, QFont::DemiBold) + 10;
}

void drawIntro(QPainter& p, const IllustrationView::Moment& m) {
    // Built on the first call and shared by later ones; the frame is worked out afresh from `m.t`,
    // so nothing carries over from one paint to the next.
    static const IntroScene scene;
    const auto f = scene.frame(m.t);
    const auto& profile = scene.profiles[f.profileIndex];
    // Phone.
    const QRectF phone(70, 18, 96, 190);
    rounded(p, phone, 22, windowBackground);
    border(p, phone, 22, withAlpha(primary, 0.75), 4);
    capsule(p, QRectF(phone.center().x() - 17, phone.top() + 10, 34, 9), withAlpha(primary, 0.85));
    const double left = phone.left() + 12, width = phone.width() - 24;
    double y = phone.top() + 30;
    capsule(p, QRectF(left, y, width, 4), withAlpha(primary, 0.08));
    if (f.loadProgress > 0)
        capsule(p, QRectF(left, y, width * f.loadProgress, 4), accent);
    // `y` runs down the page on the phone: the loading bar at 30, the image at 41, the text lines
    // from 92 in steps of 13. The last line ends at 137 of the phone's 190 points.
    y += 11;
    rounded(p, QRectF(left, y, width, 44), 6, withAlpha(accent, 0.25 * f.imageOpacity));
    y += 51;
    for (int k = 0; k < 4; ++k) {
        capsule(p, QRectF(left, y, k == 3 ? 40 : 70, 6), withAlpha(primary, 0.14 * f.lineOpacities[k]));
        y += 13;
    }
    // Speed pill: symbol and name, sized to them, changing with the profile.
    const auto pill = IllustrationView::speedPill(m);
    const QRectF capsuleRect(phone.center().x() - pill.width / 2, phone.bottom() + 10, pill.width, 22);
    capsule(p, capsuleRect, withAlpha(orange, 0.18));
    const QRectF symbolRect(capsuleRect.left() + 10, capsuleRect.top() + 5, 12, 12);
    // speedPill() sets the symbol swap only together with the previous profile, so reading
    // `pill.previous` here needs no check of its own. Without a swap the symbol stands still, even
    // while the names change.
    if (pill.symbol) {
        const auto& swap = *pill.symbol;
        scaledSymbol(p, symbolRect, pill.previous->symbol, orange, swap.outgoing);
        scaledSymbol(p, symbolRect, profile.symbol, orange, swap.incoming);
    } else {
        symbol(p, symbolRect, profile.symbol, orange);
    }
    p.save();
    // The names slide up and down and may be wider than the pill; the clip keeps them inside it.
    p.setClipRect(capsuleRect);
    const QRectF nameRect = capsuleRect.adjusted(28, 0, 0, 0);
    if (pill.previous && pill.oldName.opacity > 0) {
        p.save();
        p.setOpacity(p.opacity() * pill.oldName.opacity);
        line(p, nameRect.translated(0, pill.oldNameOffset), QString::fromStdString(pill.previous->name), 11,
             QFont::DemiBold, orange);
        p.restore();
    }
    // Set after the old name's own save and restore, so the two names fade independently on top of
    // the painter's opacity.
    p.setOpacity(p.opacity() * pill.newName.opacity);
    // While the capsule widens to a longer name, the name is cut off by it rather than wrapped.
    line(p, nameRect.translated(0, pill.newNameOffset), QString::fromStdString(profile.name), 11,
         QFont::DemiBold, orange);
    p.restore();
    // Mac.
    const QRectF display(210, 66, 170, 112);
    rounded(p, display, 8, windowBackground);
    border(p, display, 8, withAlpha(primary, 0.75), 4);
    const QRectF inner = display.adjusted(14, 14, -14, -14);
    capsule(p, QRectF(inner.left(), inner.top(), inner.width(), 4), green);
    const double barWidth = (inner.width() - 12) / 3;
    for (int k = 0; k < 3; ++k) {
        // The bars grow from a fixed base: at scale 0.5 a bar is 17 high and starts at 10 + 34 -
        // 17 = 27, so it ends at 44, as a full one does.
        const double h = 34 * f.macBarScales[k];
        rounded(p, QRectF(inner.left() + k * (barWidth + 6), inner.top() + 10 + 34 - h, barWidth, h), 4,
                withAlpha(green, 0.22));
    }
    capsule(p, QRectF(inner.left(), inner.top() + 50, 90, 6), withAlpha(primary, 0.14));
    capsule(p, QRectF(inner.left(), inner.top() + 62, 60, 6), withAlpha(primary, 0.14));
    QPainterPath stand;
    stand.moveTo(195, 178);
    stand.lineTo(395, 178);
    stand.lineTo(385, 186);
    stand.lineTo(205, 186);
    stand.closeSubpath();
    p.fillPath(stand, withAlpha(primary, 0.75));
    const QString macLabel = QStringLiteral("Your Mac: full speed");
    // The same sums as pillWidth() for a fixed text; 295 is the middle of the display, 210 + 170 /
    // 2.
    const double labelWidth = 10 + 12 + 6 + textWidth(macLabel, 11, QFont::DemiBold) + 10;
    const QRectF label(295 - labelWidth / 2, 198, labelWidth, 22);
    capsule(p, label, withAlpha(green, 0.18));
    symbol(p, QRectF(label.left() + 10, label.top() + 5, 12, 12), "bolt.fill", green);
    text(p, label.adjusted(28, 0, 0, 0), macLabel, 11, QFont::DemiBold, green);
}

// ---- System Settings

struct ListRow {
    const char* icon; // empty: the application's logo
    QColor colour;
    const char* title;
    // May be null: the title then sits alone in the middle of the row. The icon must not be null,
    // since drawList() makes a string of it.
    const char* subtitle;
};

// One list of the Login Items pane at `top` (content coordinates, 252 wide); answers its bottom.
double drawList(QPainter& p, double top, const std::vector<ListRow>& rows, double rowHeight, int list,
                double highlight) {
    // `list` picks the controls: 1 has none, 2 a switch that is on, 3 an info symbol. The
    // highlight affects list 3 alone, where it tints the application's own row. Rows clip to the
    // rounded frame, so that tint cannot spill over a corner.
    const QRectF frame(0, top, 252, rowHeight * static_cast<double>(rows.size()));
    p.save();
    p.setClipPath(roundedPath(frame, 8), Qt::IntersectClip);
    rounded(p, frame, 8, withAlpha(primary, 0.045));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const QRectF r(0, top + rowHeight * static_cast<double>(i), 252, rowHeight);
        const bool ours = std::string(row.icon).empty();
        if (list == 3 && ours)
            p.fillRect(r, withAlpha(accent, 0.14 * highlight));
        if (i > 0)
            p.fillRect(QRectF(r.left() + 9, r.top(), r.width() - 18, 0.5), withAlpha(primary, 0.1));
        const QRectF icon(r.left() + 9, r.center().y() - 7.5, 15, 15);
        if (ours)
            appMark(p, icon);
        else
            iconTile(p, icon, row.icon, row.colour, 8);
        const QString title = QString::fromUtf8(row.title);
        if (row.subtitle) {
            // Title, gap and subtitle make a block of 21.5 points, centred in the row; the 12.5
            // below is the title's height and the gap.
            const double block = 11.5 + 1 + 9;
            const double y = r.center().y() - block / 2;
            text(p, QRectF(30, y, 180, 11.5), title, 9.5, QFont::Normal, primary);
            text(p, QRectF(30, y + 12.5, 180, 9), QString::fromUtf8(row.subtitle), 7.5, QFont::Normal,
                 secondary());
        } else {
            text(p, QRectF(30, r.top(), 180, rowHeight), title, 9.5, QFont::Normal, primary);
        }
        if (list == 2)
            miniToggle(p, QRectF(r.right() - 9 - 24, r.center().y() - 7, 24, 14), 1);
        if (list == 3)
            symbol(p, QRectF(r.right() - 9 - 11, r.center().y() - 5.5, 11, 11), "info.circle",
                   ours ? accent : secondary());
    }
    p.restore();
    return frame.bottom();
}

void drawSettingsWindow(QPainter& p, const SettingsScene& scene, const SettingsFrame& f) {
    // Sidebar.
    p.fillRect(QRectF(0, 0, 124, 250), withAlpha(primary, 0.035));
    rounded(p, QRectF(8, 34, 108, 18), 9, withAlpha(primary, 0.07));
    struct SidebarRow {
        const char* symbol;
        QColor colour;
        const char* label;
    };
    const QColor blue(0, 122, 255), gray(142, 142, 147);
    const SidebarRow rows[] = {{"wifi", blue, "Wi\u2011Fi"},
                               {"network", blue, "Network"},
                               {"network.badge.shield.half.filled", blue, "VPN"},
                               {"gearshape.fill", gray, "General"},
                               {"accessibility", blue, "Accessibility"},
                               {"circle.lefthalf.filled", Qt::black, "Appearance"}};
    // Rows lie 25 points apart from 62 on, so the selected one, General, starts at 137. Its white
    // label needs the accent drawn beneath it first.
    for (int i = 0; i < 6; ++i) {
        const bool selected = i == 3;
        const QRectF row(8, 62 + i * 25, 108, 21);
        if (selected)
            rounded(p, row, 6, accent);
        iconTile(p, QRectF(row.left() + 5, row.center().y() - 7.5, 15, 15), rows[i].symbol, rows[i].colour,
                 9);
        text(p, QRectF(row.left() + 26, row.top(), 80, row.height()), QString::fromUtf8(rows[i].label), 9,
             QFont::Normal, selected ? QColor(Qt::white) : primary, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Content pane, scrolled.
    p.save();
    // Clipped before the shift, so the opening stays in place while the content moves behind it.
    p.setClipRect(QRectF(124, 40, 276, 210), Qt::IntersectClip);
    // From here on y = 0 is the top of the scrolled content. The application's row in the third
    // list begins at 254 + 30 = 284, which lands at 330 without scrolling, below the window's 250;
    // the scroll brings it into view.
    p.translate(136, 46 - scene.scrollDistance * f.scroll);
    text(p, QRectF(0, 0, 250, 14), "Open at Login", 9, QFont::DemiBold, secondary(),
         Qt::AlignLeft | Qt::AlignTop);
    // The positions of headings and lists are fixed numbers, and the bottom that drawList()
    // answers is not used. This list ends at 14 + 3 * 24 = 86, ahead of the heading at 100; a row
    // added here means moving what follows.
    drawList(p, 14,
             {{"calendar", QColor(255, 59, 48), "Calendar Sync", nullptr},
              {"doc.on.clipboard", orange, "Clipboard Manager", nullptr},
              {"", {}, "Marrowind", nullptr}},
             24, 1, f.highlight);
    text(p, QRectF(0, 100, 250, 14), "Allow in the Background", 9, QFont::DemiBold, secondary(),
         Qt::AlignLeft | Qt::AlignTop);
    drawList(p, 114,
             {{"externaldrive.fill", QColor(48, 176, 199), "Backup Assistant", "Not running in background"},
              {"photo.fill", QColor(255, 45, 85), "Photo Uploader", "Not running in background"}},
             30, 2, f.highlight);
    text(p, QRectF(0, 188, 250, 16), "Extensions", 10, QFont::Bold, primary, Qt::AlignLeft | Qt::AlignTop);
    text(p, QRectF(0, 204, 250, 20), "Extensions add extra functionality to your Mac and apps.", 7.5,
         QFont::Normal, secondary(), Qt::AlignLeft | Qt::AlignTop);
    capsule(p, QRectF(0, 230, 252, 16), withAlpha(primary, 0.06));
    capsule(p, QRectF(0, 230, 126, 16), accent);
    text(p, QRectF(0, 230, 126, 16), "By App", 8, QFont::Medium, Qt::white, Qt::AlignCenter);
    text(p, QRectF(126, 230, 126, 16), "By Category", 8, QFont::Medium, primary, Qt::AlignCenter);
    drawList(p, 254,
             {{"externaldrive.fill", QColor(48, 176, 199), "Backup Assistant", "File Provider"},
              {"", {}, "Marrowind", "Network Extension"},
              {"wand.and.stars", QColor(88, 86, 214), "Photo Editor", "Quick Look"},
              {"record.circle", QColor(175, 82, 222), "Screen Recorder", "Sharing"}},
             30, 3, f.highlight);
    p.restore();
    // Title bar over the pane's top, with the back and forward control.
    p.fillRect(QRectF(124, 0, 276, 40), windowBackground);
    p.fillRect(QRectF(124, 39.5, 276, 0.5), withAlpha(primary, 0.2 * 0.6));
    // Two symbols of 8 points with 8 on either side and a half-point divider between them, 48.5 in
    // all; the divider stands at 8 + 8 + 8 = 24. The symbols' boxes are 10 wide and so start one
    // point earlier.
    const QRectF control(134, 10, 8 + 8 + 8 + 0.5 + 8 + 8 + 8, 20);
    border(p, control, 10, withAlpha(primary, 0.1));
    symbol(p, QRectF(control.left() + 7, control.top() + 5, 10, 10), "chevron.left", secondary());
    p.fillRect(QRectF(control.left() + 24, control.top() + 5, 0.5, 10), withAlpha(primary, 0.15));
    symbol(p, QRectF(control.left() + 31.5, control.top() + 5, 10, 10), "chevron.right", secondary());
    text(p, QRectF(control.right() + 10, 0, 150, 40), "Login Items", 11, QFont::DemiBold, primary);
    // Scroll indicator.
    if (f.scrollIndicator > 0)
        capsule(p, QRectF(400 - 3 - 4, 40 + 4 + 140 * f.scroll, 4, 60),
                withAlpha(primary, 0.3 * f.scrollIndicator));
    // Dimming and the sheet.
    p.fillRect(QRectF(0, 0, 400, 250), withAlpha(Qt::black, 0.12 * f.sheetShown));
    if (f.sheetShown <= 0)
        return;
    p.save();
    p.setOpacity(p.opacity() * std::clamp(f.sheetShown, 0.0, 1.0));
    // Puts the origin at the middle of the sheet's top edge, scales, then steps back half its
    // width of 232. The sheet so grows from 0.9 to full size downwards and to both sides, while
    // its top edge stays at 60.
    p.translate(261, 60);
    p.scale(0.9 + 0.1 * f.sheetIn, 0.9 + 0.1 * f.sheetIn);
    p.translate(-116, 0);
    const QRectF sheet(0, 0, 232, 123);
    shadow(p, roundedPath(sheet, 10), 0.25, 14, {0, 6});
    rounded(p, sheet, 10, windowBackground);
    appMark(p, QRectF(12, 12, 22, 22));
    text(p, QRectF(41, 12, 180, 22), "Marrowind", 10.5, QFont::Bold, primary);
    rounded(p, QRectF(12, 44, 208, 39), 6, withAlpha(primary, 0.05));
    text(p, QRectF(20, 52, 150, 12), "Network Extension", 9.5, QFont::Medium, primary);
    text(p, QRectF(20, 65, 150, 10), "Throttles simulator traffic", 7.5, QFont::Normal, secondary());
    miniToggle(p, QRectF(188, 56.5, 24, 14), f.toggle);
    rounded(p, QRectF(170, 93, 50, 18), 5, withAlpha(accent, f.donePressed ? 0.7 : 1.0));
    text(p, QRectF(170, 93, 50, 18), "Done", 9, QFont::Medium, Qt::white, Qt::AlignCenter);
    p.restore();
}

void drawSettings(QPainter& p, double T) {
    static const SettingsScene scene;
    const auto f = scene.frame(T);
    // The settings window.
    if (f.windowIn > 0) {
        p.save();
        p.setOpacity(p.opacity() * std::min(f.windowIn, 1.0));
        // Scales about the centre of the scene: at `windowIn` 0.5 the scale is 0.97 and the left
        // edge lies at 200 - 194 = 6. Opacity is capped at 1 but the scale is not, so a value past
        // 1 would show as a slightly larger window.
        p.translate(200, 125);
        p.scale(0.94 + 0.06 * f.windowIn, 0.94 + 0.06 * f.windowIn);
        p.translate(-200, -125);
        miniWindow(p, QRectF(0, 0, 400, 250), [&] { drawSettingsWindow(p, scene, f); });
        p.restore();
    }
    // The alert, laid out from its texts' heights and centred.
    const double alpha = std::clamp((1 - f.alertOut) * f.alertIn, 0.0, 1.0);
    if (alpha > 0) {
        const QString title = QStringLiteral("“Marrowind” would like to use a new network extension");
        const QString message = QStringLiteral("You can enable this extension in Login Items & Extensions.");
        const double inner = 172;
        const double titleHeight = textHeight(title, 10, QFont::Bold, inner);
        const double messageHeight = textHeight(message, 8.5, QFont::Normal, inner);
        // The parts from top to bottom: 131 fixed points plus the two text heights. The steps of
        // `y` below walk through the same numbers, so a change to one has to be made in both or
        // the lower margin goes wrong.
        const double height = 14 + 34 + 7 + titleHeight + 7 + messageHeight + 7 + 3 + 20 + 5 + 20 + 14;
        p.save();
        p.setOpacity(p.opacity() * alpha);
        // The origin becomes the middle of the alert, which is why its rectangle starts at minus
        // half its height and the scaling needs no step back.
        p.translate(200, 125);
        p.scale(0.85 + 0.15 * f.alertIn, 0.85 + 0.15 * f.alertIn);
        const QRectF alert(-100, -height / 2, 200, height);
        shadow(p, roundedPath(alert, 16), 0.25, 18, {0, 8});
        rounded(p, alert, 16, material);
        double y = alert.top() + 14;
        const double x = alert.left() + 14;
        rounded(p, QRectF(x, y, 34, 34), 8, withAlpha(primary, 0.06));
        symbol(p, QRectF(x + 6, y + 6, 22, 22), "lock.shield.fill", QColor(142, 142, 147));
        y += 34 + 7;
        text(p, QRectF(x, y, inner, titleHeight), title, 10, QFont::Bold, primary,
             Qt::AlignLeft | Qt::AlignTop);
        y += titleHeight + 7;
        text(p, QRectF(x, y, inner, messageHeight), message, 8.5, QFont::Normal, secondary(),
             Qt::AlignLeft | Qt::AlignTop);
        y += messageHeight + 7 + 3;
        capsule(p, QRectF(x, y, inner, 20), accent);
        text(p, QRectF(x, y, inner, 20), "OK", 9, QFont::Medium, Qt::white, Qt::AlignCenter);
        // The first button's 20 points and the gap of 5.
        y += 25;
        capsule(p, QRectF(x, y, inner, 20), withAlpha(primary, f.settingsPressed ? 0.18 : 0.08));
        text(p, QRectF(x, y, inner, 20), "Open System Settings", 9, QFont::Medium, primary, Qt::AlignCenter);
        p.restore();
    }
    // Drawn last and outside the scaling of window and alert, so it lies over both and its
    // position is in plain scene points.
    pointer(p, f.pointer, f.pointerLook, f.pointerOpacity);
}

// ---- Proxy alert

void drawProxyAlert(QPainter& p, double t) {
    static const ProxyAlertScene scene;
    const auto f = scene.frame(t);
    // The window behind, blurred while the alert is up.
    const QRectF window(10, 10, 380, 230);
    // The blur grows to 1.5 points with the alert and shrinks as it leaves; at 0 the window is
    // drawn directly. The content draws with `q`, which may be the offscreen painter; using `p`
    // here would put it unblurred on the scene.
    drawBlurred(p, window, 1.5 * f.alertIn * (1 - f.alertOut), [&](QPainter& q) {
        miniWindow(q, window, [&] {
            const double widths[] = {220, 300, 180, 260, 140};
            for (int i = 0; i < 5; ++i)
                capsule(q, QRectF(window.left() + 24, window.top() + 40 + i * 16, widths[i], 8),
                        withAlpha(primary, 0.08));
        });
    });
    const double shown = std::clamp(f.alertIn * (1 - f.alertOut), 0.0, 1.0);
    if (shown > 0) {
        const QString title = QStringLiteral("“Marrowind” Would Like to Add Proxy Configurations");
        const QString message = QStringLiteral(
            "All network activity on this Mac may be filtered or monitored when using proxies.");
        const double inner = 192;
        const double titleHeight = textHeight(title, 10.5, QFont::Bold, inner);
        const double messageHeight = textHeight(message, 8.5, QFont::Normal, inner);
        // 114 fixed points plus the two text heights, again the same steps that `y` takes below.
        const double height = 14 + 36 + 8 + titleHeight + 8 + messageHeight + 8 + 4 + 22 + 14;
        p.save();
        p.setOpacity(p.opacity() * shown);
        p.translate(200, 130);
        p.scale(0.85 + 0.15 * f.alertIn, 0.85 + 0.15 * f.alertIn);
        const QRectF alert(-110, -height / 2, 220, height);
        shadow(p, roundedPath(alert, 14), 0.25, 18, {0, 8});
        rounded(p, alert, 14, material);
        double y = alert.top() + 14;
        const double x = alert.left() + 14;
        appMark(p, QRectF(-18, y, 36, 36));
        y += 36 + 8;
        text(p, QRectF(x, y, inner, titleHeight), title, 10.5, QFont::Bold, primary,
             Qt::AlignHCenter | Qt::AlignTop);
        y += titleHeight + 8;
        text(p, QRectF(x, y, inner, messageHeight), message, 8.5, QFont::Normal, secondary(),
             Qt::AlignHCenter | Qt::AlignTop);
        y += messageHeight + 8 + 4;
        // Two buttons of 92 and a gap of 8 fill the inner width of 192, so the second starts 100
        // points in.
        rounded(p, QRectF(x, y, 92, 22), 6, withAlpha(primary, 0.08));
        text(p, QRectF(x, y, 92, 22), "Don’t Allow", 9.5, QFont::Medium, primary, Qt::AlignCenter);
        rounded(p, QRectF(x + 100, y, 92, 22), 6, withAlpha(accent, f.allowPressed ? 0.7 : 1.0));
        text(p, QRectF(x + 100, y, 92, 22), "Allow", 9.5, QFont::Medium, Qt::white, Qt::AlignCenter);
        p.restore();
    }
    const double badge = f.badgeIn * (1 - f.badgeOut);
    if (badge > 0) {
        const QString label = QStringLiteral("Proxy configuration added");
        // Margin, symbol, gap, text, margin; the text starts at 12 + 14 + 5 = 31, as in the call
        // below.
        const double width = 12 + 14 + 5 + textWidth(label, 11, QFont::DemiBold) + 12;
        p.save();
        p.setOpacity(p.opacity() * std::clamp(badge, 0.0, 1.0));
        // The pill is laid out around the origin, so it grows from the centre of the scene: at
        // `badge` 0.5 it has scale 0.9 and half opacity.
        p.translate(200, 125);
        p.scale(0.8 + 0.2 * badge, 0.8 + 0.2 * badge);
        const QRectF pill(-width / 2, -14, width, 28);
        capsule(p, pill, material);
        symbol(p, QRectF(pill.left() + 12, pill.top() + 7, 14, 14), "checkmark.circle.fill", green);
        text(p, pill.adjusted(31, 0, 0, 0), label, 11, QFont::DemiBold, green);
        p.restore();
    }
    pointer(p, f.pointer, f.pointerLook, f.pointerOpacity);
}

// ---- Finished mark and menu-bar mock

void drawMenuBar(QPainter& p, QPointF centre, const IllustrationView::Moment& m) {
    const double icon = 15, item = icon + 14;
    const double clockWidth = textWidth(m.clock, 12, QFont::Medium);
    // The sum follows the order in which `x` moves on below: margin, Wi-Fi, battery, status item,
    // search, clock, margin, with 14 between items. That makes 162 points plus the clock, so the
    // bar widens with the clock's text and stays centred. The status item is 14 wider than its
    // symbol, 7 on each side.
    const double width = 16 + icon + 14 + icon + 14 + item + 14 + icon + 14 + clockWidth + 16;
    const QRectF bar(centre.x() - width / 2, centre.y() - 18, width, 36);
    p.setPen(Qt::NoPen);
    capsule(p, bar, material);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(primary, 0.08), 1));
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 17.5, 17.5);
    double x = bar.left() + 16;
    const double top = bar.center().y() - icon / 2;
    symbol(p, QRectF(x, top, icon, icon), "wifi", primary);
    x += icon + 14;
    symbol(p, QRectF(x, top, icon, icon), "battery.75percent", primary);
    x += icon + 14;
    // The application's status item, pulsing.
    p.save();
    // The pulse is held between save and restore, so the search symbol and the clock after it keep
    // their full opacity.
    p.setOpacity(p.opacity() * pulseOpacity(m.t));
    rounded(p, QRectF(x, top - 3, item, icon + 6), 5, withAlpha(accent, 0.18));
    symbol(p, QRectF(x + 7, top, icon, icon), m.profile.symbol, accent);
    p.restore();
    x += item + 14;
    symbol(p, QRectF(x, top, icon, icon), "magnifyingglass", primary);
    x += icon + 14;
    p.setFont(font(12, QFont::Medium));
    p.setPen(primary);
    // Drawn without the word wrap that text() adds, so the clock stays on one line; the 2 extra
    // points give the measured width some slack.
    p.drawText(QRectF(x, bar.top(), clockWidth + 2, bar.height()), Qt::AlignLeft | Qt::AlignVCenter, m.clock);
}

void drawDone(QPainter& p, const IllustrationView::Moment& m) {
    const auto f = doneFrame(m.verified, m.sinceVerified, m.t, m.reduceMotion);
    // The mark (150 high) over the menu bar (36 high), 28 apart, centred in the scene.
    const double top = (250 - (150 + 28 + 36)) / 2;
    const QPointF centre(200, top + 75);
    for (const auto& ring : f.rings) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(green, ring.opacity), 2));
        // The radius is one less than half the diameter because the pen is 2 wide; the ring's
        // outer edge then matches its diameter.
        p.drawEllipse(centre, ring.diameter / 2 - 1, ring.diameter / 2 - 1);
    }
    const double radius = 42 * f.discScale;
    p.setPen(Qt::NoPen);
    if (f.verified) {
        // The gradient is tied to the disc's current radius, so it spans the disc at whatever
        // scale it has reached.
        QLinearGradient gradient(centre.x(), centre.y() - radius, centre.x(), centre.y() + radius);
        gradient.setColorAt(0, green.lighter(112));
        gradient.setColorAt(1, green);
        p.setBrush(gradient);
    } else {
        p.setBrush(withAlpha(primary, 0.08));
    }
    p.drawEllipse(centre, radius, radius);
    if (!f.verified) {
        p.save();
        // With the origin at the disc's centre the hourglass turns on the spot; its box is centred
        // on the origin for the same reason.
        p.translate(centre);
        p.rotate(f.hourglassAngle);
        symbol(p, QRectF(-15, -15, 30, 30), "hourglass", secondary());
        p.restore();
    }
    if (f.checkTrim > 0) {
        // The check mark in its 36 × 28 frame, drawn from its left end as far as the trim says.
        const QRectF frame(centre.x() - 18, centre.y() - 14, 36, 28);
        QPainterPath check;
        check.moveTo(frame.left(), frame.center().y());
        check.lineTo(frame.left() + 0.38 * frame.width(), frame.bottom());
        check.lineTo(frame.right(), frame.top());
        QPainterPath drawn;
        // The path has two strokes, about 19.6 and 35.8 points long. A trim of 0.25 is 13.8 points
        // and ends within the first stroke. A trim of 0.5 is 27.7, so the first stroke is drawn
        // whole, then 8.1 points of the second. Going through the corner matters: a straight line
        // to the end point would cut it off.
        const double length = check.length() * f.checkTrim;
        drawn.moveTo(check.pointAtPercent(0));
        const double first = QLineF(check.pointAtPercent(0), check.elementAt(1)).length();
        if (length <= first) {
            drawn.lineTo(check.pointAtPercent(check.percentAtLength(length)));
        } else {
            drawn.lineTo(check.elementAt(1));
            drawn.lineTo(check.pointAtPercent(check.percentAtLength(length)));
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(drawn);
    }
    drawMenuBar(p, QPointF(200, top + 150 + 28 + 18), m);
}

} // namespace

IllustrationView::IllustrationView(Phase phase, const SetupGuide& guide, QWidget* parent)
    : QWidget(parent)
    , phase_(phase)
    , guide_(guide)
    , start_(guidemotion::now()) {
    setMinimumHeight(270);
    setMaximumHeight(270);
    // Taken as the starting state, so a page that comes up verified is not taken for one that has
    // just turned verified; its mark draws itself from the moment the view was made.
    verified_ = guide_.isConfirmed(Phase::done);
    verifiedAt_ = start_;
    // A frame each display refresh while something moves; one more when motion is reduced, so
    // the still frame replaces whatever was drawn last.
    connect(&frames_, &QTimer::timeout, this, [this] {
        // The last page does not count as still even with motion reduced, because its verified
        // state and its clock change from outside the animation. On the other pages the first tick
        // after motion is reduced repaints once and later ticks do nothing; when motion returns,
        // painting goes on with the next tick.
        const bool still = guidemotion::reduceMotion() && phase_ != Phase::done;
        if (!still || !stillShown_)
            update();
        stillShown_ = still;
    });
}

// Frames only while on screen: a hidden guide wakes nobody.
void IllustrationView::showEvent(QShowEvent*) {
    // About 62 frames a second. The start time is not reset, so a scene shown again goes on from
    // where the clock has reached in the meantime.
    frames_.start(16);
}

void IllustrationView::hideEvent(QHideEvent*) {
    frames_.stop();
}

// Sets the process-wide override, so other views and controls follow it too. Either value counts
// as a choice; neither goes back to the desktop's setting.
void IllustrationView::setReduceMotion(bool on) {
    guidemotion::setReduceMotionOverride(on);
}

bool IllustrationView::reduceMotion() {
    return guidemotion::reduceMotion();
}

// Though const, it updates the remembered verified state on the last page, so a change is noticed
// when a frame asks for it, and its time is that frame's. Profile, verified state and clock are
// filled in for the last page alone. The time is read once, so the values derived from it agree.
IllustrationView::Moment IllustrationView::moment() const {
    Moment m;
    const double now = guidemotion::now();
    const double elapsed = now - start_;
    m.shownFor = elapsed;
    m.reduceMotion = guidemotion::reduceMotion();
    switch (phase_) {
    case Phase::intro: {
        static const IntroScene scene;
        m.t = loopTime(elapsed, scene.duration(), scene.stillFrame(), m.reduceMotion);
        break;
    }
    case Phase::approveExtension:
        m.t = loopTime(elapsed, SettingsScene::duration, SettingsScene::stillFrame, m.reduceMotion);
        break;
    case Phase::allowProxy:
        m.t = loopTime(elapsed, ProxyAlertScene::duration, ProxyAlertScene::stillFrame, m.reduceMotion);
        break;
    case Phase::done: {
        m.t = elapsed;
        m.profile = guide_.profile.get();
        m.verified = guide_.isConfirmed(Phase::done);
        // The mark draws itself when the page comes up verified and each time it turns verified.
        if (m.verified && !verified_)
            verifiedAt_ = now;
        // Stored after the comparison above. Going back to unverified leaves `verifiedAt_` alone;
        // the next turn to verified sets it again and the mark is drawn anew.
        verified_ = m.verified;
        m.sinceVerified = now - verifiedAt_;
        // The wall clock, not guidemotion::now(): replacing the shared clock does not change the
        // time shown here.
        m.clock = guidemotion::menuBarClock(std::chrono::system_clock::now());
        break;
    }
    }
    return m;
}

// Works from the moment alone, without the view's state. Outside a change it answers the current
// profile and its width, leaving `previous` and `symbol` unset, which drawIntro() takes as a pill
// at rest.
IllustrationView::SpeedPillLook IllustrationView::speedPill(const Moment& moment) {
    static const IntroScene scene;
    const auto f = scene.frame(moment.t);
    SpeedPillLook look;
    look.profile = scene.profiles[f.profileIndex];
    look.width = pillWidth(look.profile);
    // The first turn after the view shows is no change: the pill just is there.
    const bool changed = moment.t >= scene.segment || moment.shownFor >= scene.segment;
    // `t` starts again with each loop while `shownFor` keeps growing. In the first segment after
    // showing both are small and nothing moves; when the loop comes round, `t` is small again but
    // `shownFor` is not, so the step from the last profile to the first is animated.
    if (!changed || guidemotion::statusSettled(f.sinceTurn))
        return look;
    const auto& previous = scene.profiles[f.previousIndex];
    look.previous = previous;
    look.progress = guidemotion::statusSpring(f.sinceTurn);
    const double p = look.progress;
    // From the old width to the new one: 100 to 140 points at p = 0.25 gives 110.
    look.width = pillWidth(previous) + (look.width - pillWidth(previous)) * p;
    const auto swap = guidemotion::symbolReplace(f.sinceTurn);
    // Profiles with the same symbol keep it still; their names are exchanged all the same, using
    // the opacities of this swap.
    if (previous.symbol != look.profile.symbol)
        look.symbol = swap;
    // Counting up: both names move up by most of a line over the change.
    const double rise = 0.8 * 11;
    look.oldName = {1, swap.outgoing.opacity};
    look.newName = {1, swap.incoming.opacity};
    // The names travel 8.8 points in step: halfway the old one is 4.4 above its line and the new
    // one 4.4 below, and at the end the new one rests on it.
    look.oldNameOffset = -rise * p;
    look.newNameOffset = rise * (1 - p);
    return look;
}

void IllustrationView::drawScene(QPainter& painter, const QRectF& area, Phase phase, const Moment& moment) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The backdrop: a soft gradient from the accent colour to purple, in a rounded frame.
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0, withAlpha(accent, 0.16));
    gradient.setColorAt(1, withAlpha(QColor(175, 82, 222), 0.1));
    const auto frame = roundedPath(area, 16);
    painter.fillPath(frame, gradient);
    painter.setClipPath(frame);
    // The scene's 400 × 250 points, evenly scaled to fit and centred.
    const double scale = std::min(area.width() / 400, area.height() / 250);
    painter.translate(area.center().x() - 200 * scale, area.center().y() - 125 * scale);
    painter.scale(scale, scale);
    switch (phase) {
    case Phase::intro:
        drawIntro(painter, moment);
        break;
    case Phase::approveExtension:
        drawSettings(painter, moment.t);
        break;
    case Phase::allowProxy:
        drawProxyAlert(painter, moment.t);
        break;
    case Phase::done:
        drawDone(painter, moment);
        break;
    }
    // Drops the clip and the scale before the border is drawn, so the border is one unit wide at
    // any scene size and the clip does not cut its edge.
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    border(painter, area, 16, withAlpha(primary, 0.06));
    painter.restore();
}

void IllustrationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // One moment per paint: the whole picture shows a single instant, however long drawing takes.
    drawScene(painter, QRectF(rect()), phase_, moment());
}
