/*
 * Builds the symbol, title and subtitle once from the given state and keeps them in a card centred
 * on the overlay. One layout routine sizes the card from the overlay's current size, run at
 * construction and again on each resize. Painting is split: the overlay draws the fill, tint and
 * border, and the card draws its own backing beneath its labels.
 */
#include "app/panel_views/DropHighlight.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/panel_views/PanelControls.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

constexpr int cardPadding = 16;
constexpr int cardMargin = 12;
constexpr int cardSpacing = 8;
constexpr int symbolSize = 28;

// Lightness runs from 0 to 255, so 128 splits dark from light window colours.
bool isDark(const QWidget& widget) {
    return widget.palette().color(QPalette::Window).lightness() < 128;
}

// The materials stand in for the system's translucent blurs: the thin one lets much of what is
// beneath show, the regular one little.
QColor thinMaterial(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::Window);
    color.setAlphaF(0.6);
    return color;
}

QColor regularMaterial(const QWidget& widget) {
    return isDark(widget) ? QColor::fromRgbF(0.2, 0.2, 0.2, 0.85) : QColor::fromRgbF(1, 1, 1, 0.85);
}

// The card's own rounded fill; its texts are its children.
class DropCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, regularMaterial(*this));
    }
};

} // namespace

DropHighlight::DropHighlight(const PanelViews::DropHighlightState& state, QWidget* parent)
    : QWidget(parent)
    , card_(new DropCard(this)) {
    setObjectName("dropHighlight");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    card_->setObjectName("dropCard");
    const QColor accent = palette().color(QPalette::Highlight);
    symbol_ = new QLabel(card_);
    // The symbol is requested at 56 and scaled down smoothly to 28. Its accent colour is set in
    // the pixmap here, while paintEvent() reads the accent afresh.
    symbol_->setPixmap(QPixmap::fromImage(symbols::symbolImage(state.symbol, accent, symbolSize * 2))
                           .scaled(symbolSize, symbolSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    symbol_->setAlignment(Qt::AlignCenter);
    title_ = centredTextLabel(state.title, 13, true, card_);
    title_->setObjectName("dropTitle");
    subtitle_ = centredTextLabel(state.subtitle, 11, false, card_);
    subtitle_->setObjectName("dropSubtitle");
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    layOutCard();
}

// The card takes the width of its longest line, at most what the panel leaves inside the card's
// margins; longer texts wrap. It lies in the middle of the panel.
void DropHighlight::layOutCard() {
    // A panel 200 wide leaves 200 - 2 * (12 + 16) = 144 for text. The floor of 1 keeps the width
    // positive in a very narrow panel.
    const int widest = std::max(width() - 2 * (cardMargin + cardPadding), 1);
    int textWidth = symbolSize;
    for (const QLabel* label : {title_, subtitle_})
        textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(label->text()) + 1);
    textWidth = std::min(textWidth, widest);
    int y = cardPadding;
    for (QLabel* label : {symbol_, title_, subtitle_}) {
        // Text heights follow from the width, so textWidth must be final before this loop.
        const int height = label == symbol_ ? symbolSize : label->heightForWidth(textWidth);
        label->setGeometry(cardPadding, y, textWidth, height);
        y += height + cardSpacing;
    }
    // The loop leaves one spacing too many after the last label, taken off here. With texts 16 and
    // 14 high, y ends at 98 and the card is 98 - 8 + 16 = 106 high.
    const QSize size(textWidth + 2 * cardPadding, y - cardSpacing + cardPadding);
    card_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void DropHighlight::resizeEvent(QResizeEvent*) {
    layOutCard();
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 wide border is centred on its path, so an inset of 1 keeps its outer half inside the
    // widget.
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thinMaterial(*this));
    painter.drawRoundedRect(area, 12, 12);
    // The tint goes over the first fill, and the border comes last so that neither fill covers it.
    QColor tint = accent;
    tint.setAlphaF(0.1);
    painter.setBrush(tint);
    painter.drawRoundedRect(area, 12, 12);
    QPen dashed(accent, 2);
    dashed.setDashPattern({3, 2}); // 6 on, 4 off at width 2
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area, 12, 12);
}
