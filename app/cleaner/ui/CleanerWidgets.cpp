/*
 * Supplies the colours, fonts and small painted widgets of the cleaner's interface. Colour names
 * are resolved against the application palette at the moment of the call: the category icon and
 * the chip button do so at each paint, while the labels and badges keep the QColor they were built
 * with. Each text widget measures itself in its size hints and paints with the same metrics,
 * paddings and gaps, so the two sides must be changed together. Symbols are rendered at device
 * resolution and drawn at logical size; where no image is available, the space is kept and the
 * rest is still painted.
 */
#include "app/cleaner/ui/CleanerWidgets.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>

#include "platform/symbols/SymbolIcons.h"

namespace cleaner_ui {

namespace {

bool darkAppearance() {
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Line breaks of every kind become spaces, so a text draws on one line.
QString joinedLines(const QString& text) {
    QString flat = text;
    // The pair has to go first: replaced one by one, its two characters would leave two spaces.
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar brk : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(u'\f'), QChar(0x85),
                            QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        flat.replace(brk, QLatin1Char(' '));
    return flat;
}

// `text` whole when it fits `width` by its advance (elidedText also counts the last glyph's
// overhang, and would cut a text laid out at exactly its advance), else cut with an ellipsis.
QString fitted(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, mode, width);
}

} // namespace

// Looks the name up among the system colours first, then among the roles derived from the window
// text colour. "primary" and names it doesn't know both end at the last line and give the text
// colour itself.
QColor color(const std::string& name) {
    // The platform's system colours, light and dark variants.
    static const std::map<std::string, std::pair<QColor, QColor>> system = {
        {"blue", {QColor(0, 122, 255), QColor(10, 132, 255)}},
        {"indigo", {QColor(88, 86, 214), QColor(94, 92, 230)}},
        {"purple", {QColor(175, 82, 222), QColor(191, 90, 242)}},
        {"brown", {QColor(162, 132, 94), QColor(172, 142, 104)}},
        {"teal", {QColor(48, 176, 199), QColor(64, 200, 224)}},
        {"cyan", {QColor(50, 173, 230), QColor(100, 210, 255)}},
        {"pink", {QColor(255, 45, 85), QColor(255, 55, 95)}},
        {"green", {QColor(52, 199, 89), QColor(48, 209, 88)}},
        {"orange", {QColor(255, 149, 0), QColor(255, 159, 10)}},
        {"red", {QColor(255, 59, 48), QColor(255, 69, 58)}},
        {"gray", {QColor(142, 142, 147), QColor(152, 152, 157)}},
    };
    const bool dark = darkAppearance();
    if (const auto it = system.find(name); it != system.end())
        return dark ? it->second.second : it->second.first;
    const QColor primary = QApplication::palette().color(QPalette::WindowText);
    // The accent is the light-appearance blue in both appearances.
    if (name == "accent")
        return system.at("blue").first;
    if (name == "secondary")
        return faded(primary, 0.55);
    if (name == "tertiary")
        return faded(primary, 0.3);
    if (name == "quaternary")
        return faded(primary, 0.12);
    return primary;
}

QColor faded(QColor c, double opacity) {
    // Multiplies the alpha already there instead of replacing it, so a colour at 0.5 faded by 0.5
    // ends at 0.25.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// Starts from the application font and changes just its size and weight. A headline asked for in
// normal weight turns bold; an explicit other weight is kept. The lookup throws for a style
// without a row in the table, so a new style needs its size there.
QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont f = QApplication::font();
    static const std::map<TextStyle, int> sizes = {
        {TextStyle::largeTitle, 26},  {TextStyle::title2, 17},  {TextStyle::title3, 15},
        {TextStyle::headline, 13},    {TextStyle::body, 13},    {TextStyle::callout, 12},
        {TextStyle::subheadline, 11}, {TextStyle::caption, 10}, {TextStyle::caption2, 9},
    };
    f.setPixelSize(sizes.at(style));
    f.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::Bold : weight);
    return f;
}

CategoryIconWidget::CategoryIconWidget(std::string symbol, std::string tint, double size, QWidget* parent)
    : QWidget(parent)
    , symbol_(std::move(symbol))
    , tint_(std::move(tint))
    , metrics_(categoryIconMetrics(size)) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

// Paints a rounded tile, slightly lighter at the top, with a white symbol in its centre. The tint
// is stored as a name and resolved here, so a repaint picks up a change between light and dark.
void CategoryIconWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = color(tint_);
    QLinearGradient gradient(0, 0, 0, metrics_.size);
    gradient.setColorAt(0, base.lighter(115));
    gradient.setColorAt(1, base);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, metrics_.size, metrics_.size), metrics_.cornerRadius,
                            metrics_.cornerRadius);
    // The image is requested in device pixels: a symbol of 16 on a display with ratio 2 is
    // rendered at 32 pixels and drawn into a square of side 16, which keeps it sharp.
    const int pixels = static_cast<int>(metrics_.symbolSize * devicePixelRatioF());
    QImage image = symbols::symbolImage(symbol_, Qt::white, pixels);
    if (!image.isNull()) {
        image.setDevicePixelRatio(devicePixelRatioF());
        // Half of the leftover goes on each side: a size of 28 with a symbol of 16 starts at 6.
        const double side = metrics_.symbolSize;
        painter.drawImage(QRectF((metrics_.size - side) / 2, (metrics_.size - side) / 2, side, side), image);
    }
}

CapsuleLabel::CapsuleLabel(QString text, std::string symbol, QColor textColor, QColor fill, QFont font,
                           int padX, int padY, QWidget* parent)
    : QWidget(parent)
    , text_(std::move(text))
    , symbol_(std::move(symbol))
    , textColor_(textColor)
    , fill_(fill)
    , padX_(padX)
    , padY_(padY) {
    setFont(font);
    // Fixed in both directions, so a layout gives the capsule exactly its size hint, which the
    // painting counts on.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A symbol takes a square as high as the text plus a gap of 4. With a text 40 wide and 12 high, a
// symbol and paddings of 8 and 3, the hint is 40 + 16 + 16 = 72 by 12 + 6 = 18.
QSize CapsuleLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbolWidth = symbol_.empty() ? 0 : metrics.height() + 4;
    return {metrics.horizontalAdvance(text_) + symbolWidth + 2 * padX_, metrics.height() + 2 * padY_};
}

void CapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    const QRectF bounds = rect();
    // A radius of half the height turns both ends into semicircles.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const QFontMetrics metrics(font());
    double x = padX_;
    if (!symbol_.empty()) {
        const int side = metrics.height();
        QImage image =
            symbols::symbolImage(symbol_, textColor_, static_cast<int>(side * devicePixelRatioF()));
        if (!image.isNull()) {
            image.setDevicePixelRatio(devicePixelRatioF());
            painter.drawImage(QRectF(x, (bounds.height() - side) / 2, side, side), image);
        }
        // Advances even when no image was drawn, so the text stays at the place sizeHint reserved
        // for it.
        x += side + 4;
    }
    painter.setPen(textColor_);
    // The text area reaches the right edge; the right padding comes from the width in sizeHint,
    // not from this rectangle.
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text_);
}

// Text, symbol and background share one colour, with the background at 12% of its opacity. The new
// label belongs to `parent`, as with the other make functions here.
CapsuleLabel* makeSafetyBadge(const SafetyBadgeState& badge, QWidget* parent) {
    const QColor c = color(badge.color);
    return new CapsuleLabel(QString::fromStdString(badge.text), badge.symbol, c, faded(c, 0.12),
                            textFont(TextStyle::caption, QFont::DemiBold), 8, 3, parent);
}

CapsuleLabel* makeTagChip(const std::string& text, QWidget* parent) {
    // A text without a colour of its own gets the neutral look: secondary text on a primary fill
    // at 8%.
    const auto tinted = tagChipColor(text);
    const QColor textColor = tinted ? color(*tinted) : color("secondary");
    const QColor fill = tinted ? faded(color(*tinted), 0.14) : faded(color("primary"), 0.08);
    return new CapsuleLabel(QString::fromStdString(text), "", textColor, fill,
                            textFont(TextStyle::caption2, QFont::DemiBold), 6, 1, parent);
}

OneLineLabel::OneLineLabel(const QString& text, const QFont& font, const QColor& color,
                           Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent)
    , text_(joinedLines(text))
    , color_(color)
    , mode_(mode) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The accessible name is the whole text, so it stays complete when the painted text is cut.
    setAccessibleName(text_);
}

QSize OneLineLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

// The label may be squeezed down to an ellipsis, or to its own text if that is narrower still. The
// size hint asks for the full width, so cutting begins when a layout runs short of room.
QSize OneLineLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {std::min(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(QStringLiteral("…"))),
            metrics.height()};
}

// Worked out from the current width on each call, so resizing needs no stored state to be updated.
QString OneLineLabel::shownText() const {
    return fitted(QFontMetrics(font()), text_, mode_, width());
}

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

namespace {

// Lays `text` out in lines of `width`; answers the height taken.
double wrapLines(QTextLayout& layout, double width) {
    QTextOption option;
    // Breaks between words where possible and inside a word otherwise, so a long path without
    // spaces still fits the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the height is read, since setting it decides what the line
        // holds. Three lines of height 14 land at 0, 14 and 28, and the answer is 42.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

WrappingLabel::WrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , color_(color) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout wouldn't ask heightForWidth, and wrapped text would get the
    // height of a single line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

// Describes the text unwrapped on one line; the height for a narrower width comes from
// heightForWidth.
QSize WrappingLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

QSize WrappingLabel::minimumSizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("M")), QFontMetrics(font()).height()};
}

int WrappingLabel::heightForWidth(int width) const {
    QTextLayout layout(text_, font());
    // The width is held to at least 1 so that there is a usable line width. Rounding up, 41.2 to
    // 42, keeps the last line from losing its bottom edge.
    return static_cast<int>(std::ceil(wrapLines(layout, std::max(width, 1))));
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QTextLayout layout(text_, font());
    // Lays the text out afresh with the same function and font as heightForWidth, so at equal
    // width the lines break where the measured height assumed.
    wrapLines(layout, width());
    QPainter painter(this);
    painter.setPen(color_);
    layout.draw(&painter, QPointF(0, 0));
}

ChipButton::ChipButton(const QString& label, std::string symbol, bool active, QWidget* parent)
    : QPushButton(parent)
    , label_(label)
    , symbol_(std::move(symbol))
    , active_(active) {
    setFont(textFont(TextStyle::callout, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // A chip keeps its full width by default; allowShrinking lifts that for places where space can
    // run out.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void ChipButton::allowShrinking() {
    // Maximum makes the size hint the upper limit and lets a layout go down to minimumSizeHint,
    // where the label is cut.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ChipButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbolWidth = symbol_.empty() ? 0 : metrics.height() + 4;
    // The 22 is the padding of 11 on each side that paintEvent uses, and the 10 adds 5 above and
    // below the text.
    return {metrics.horizontalAdvance(label_) + symbolWidth + 22, metrics.height() + 10};
}

QSize ChipButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const int symbolWidth = symbol_.empty() ? 0 : metrics.height() + 4;
    const int least =
        std::min(metrics.horizontalAdvance(label_), metrics.horizontalAdvance(QStringLiteral("…")));
    // The symbol and both paddings are kept in full; the label alone gives way.
    return {least + symbolWidth + 22, metrics.height() + 10};
}

void ChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QColor primary = color("primary");
    // An active chip is filled with the accent and looks the same while pressed; an inactive one
    // doubles its faint fill from 7% to 14%.
    const QColor fill = active_ ? color("accent") : faded(primary, isDown() ? 0.14 : 0.07);
    const QColor label = active_ ? QColor(Qt::white) : primary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF bounds = rect();
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const QFontMetrics metrics(font());
    double x = 11;
    if (!symbol_.empty()) {
        const int side = metrics.height();
        QImage image = symbols::symbolImage(symbol_, label, static_cast<int>(side * devicePixelRatioF()));
        if (!image.isNull()) {
            image.setDevicePixelRatio(devicePixelRatioF());
            painter.drawImage(QRectF(x, (bounds.height() - side) / 2, side, side), image);
        }
        x += side + 4;
    }
    painter.setPen(label);
    // `room` leaves out the right padding and decides where the label is cut. The text is then
    // drawn into a rectangle 11 wider, so a last glyph that reaches past its advance isn't
    // clipped. The width is rounded up so that a fraction of a pixel doesn't cut a label that
    // fits.
    const QRectF room(x, 0, bounds.width() - x - 11, bounds.height());
    painter.drawText(room.adjusted(0, 0, 11, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     fitted(metrics, label_, Qt::ElideMiddle, static_cast<int>(std::ceil(room.width()))));
}

QWidget* makeSymbol(const std::string& symbol, const QColor& c, int pixels, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The ratio is read once, here, so the pixmap keeps this resolution for the life of the label.
    const double ratio = label->devicePixelRatioF();
    QImage image = symbols::symbolImage(symbol, c, static_cast<int>(pixels * ratio));
    if (!image.isNull()) {
        image.setDevicePixelRatio(ratio);
        label->setPixmap(QPixmap::fromImage(image));
    }
    // The size is fixed even when no image was found, so neighbouring widgets stay in place.
    label->setFixedSize(pixels, pixels);
    label->setProperty("symbol", QString::fromStdString(symbol));
    return label;
}

} // namespace cleaner_ui
