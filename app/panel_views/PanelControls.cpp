#include "app/panel_views/PanelControls.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/symbols/SymbolIcons.h"

namespace {

bool isDark(const QWidget* widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor primary(const QWidget* widget, double opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

QLabel* symbolLabel(const std::string& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, color, size * 2))
                         .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

GlassGroup::GlassGroup(QWidget* parent)
    : QFrame(parent)
    , layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(3, 3, 3, 3);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassGroup::add(QWidget* widget) {
    layout_->addWidget(widget, 0, Qt::AlignVCenter);
}

void GlassGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = area.height() / 2;
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.8);
    painter.setBrush(fill);
    painter.setPen(QPen(primary(this, 0.08), 1));
    painter.drawRoundedRect(area, radius, radius);
}

GlassSeparator::GlassSeparator(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(5, 16);
}

void GlassSeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(2, 0, 1, 16), primary(this, 0.15));
}

ToolButton::ToolButton(const std::string& symbol, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ToolButton::setSymbol(const std::string& symbol) {
    symbol_ = symbol;
    update();
}

void ToolButton::setOn(bool on) {
    on_ = on;
    update();
}

QSize ToolButton::sizeHint() const {
    return {30, 30};
}

void ToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QColor accent = palette().color(QPalette::Highlight);
    if (on_) {
        QColor fill = accent;
        fill.setAlphaF(0.18);
        painter.setBrush(fill);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    } else if (isDown()) {
        painter.setBrush(primary(this, 0.1));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QColor color = on_ ? accent : palette().color(QPalette::WindowText);
    const QImage image = symbols::symbolImage(symbol_, color, 32);
    painter.drawImage(QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16), image);
}

SettingsGroup::SettingsGroup(QWidget* parent)
    : QFrame(parent)
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(12, 0, 12, 0);
    layout_->setSpacing(0);
}

void SettingsGroup::add(QWidget* row) {
    layout_->addWidget(row);
}

void SettingsGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDark(this) ? QColor(255, 255, 255, 15) : QColor(255, 255, 255, 178));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

SettingsRow::SettingsRow(const std::optional<std::string>& symbol, const std::string& title,
                         const std::optional<std::string>& subtitle, bool isLast, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent)
    , hasSubtitle_(subtitle.has_value())
    , isLast_(isLast) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, hasSubtitle_ ? 4 : 0, 0, hasSubtitle_ ? 4 : 0);
    layout->setSpacing(10);
    if (symbol) {
        auto* icon = symbolLabel(*symbol, palette().color(QPalette::PlaceholderText), 14, this);
        icon->setFixedWidth(20);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* titleLabel = new QLabel(this);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(13);
    titleLabel->setFont(titleFont);
    titleLabel->setText(
        QFontMetrics(titleFont).elidedText(QString::fromStdString(title), Qt::ElideMiddle, 180));
    titleLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(titleLabel);
    if (subtitle) {
        auto* subtitleLabel = new QLabel(QString::fromStdString(*subtitle), this);
        subtitleLabel->setTextFormat(Qt::PlainText);
        QFont font = subtitleLabel->font();
        font.setPixelSize(11);
        subtitleLabel->setFont(font);
        subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitleLabel);
    }
    layout->addLayout(texts);
    layout->addStretch(1);
    layout->addSpacing(8);
    if (trailing)
        layout->addWidget(trailing);
}

QSize SettingsRow::minimumSizeHint() const {
    QSize size = QWidget::minimumSizeHint();
    size.setHeight(std::max(size.height(), hasSubtitle_ ? 44 : 36));
    return size;
}

void SettingsRow::paintEvent(QPaintEvent*) {
    if (isLast_)
        return;
    QPainter painter(this);
    QColor divider = palette().color(QPalette::Mid);
    divider.setAlphaF(0.6);
    painter.fillRect(QRect(0, height() - 1, width(), 1), divider);
}

ActionRow::ActionRow(const std::string& symbol, const std::string& title, bool isLast,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    auto* chevron = symbolLabel("chevron.right", palette().color(QPalette::PlaceholderText), 11, nullptr);
    row_ = new SettingsRow(symbol, title, std::nullopt, isLast, chevron, this);
    row_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize ActionRow::sizeHint() const {
    return row_->sizeHint().expandedTo(row_->minimumSizeHint());
}
