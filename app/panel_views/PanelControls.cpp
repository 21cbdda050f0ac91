/*
 * Lays out and paints the small controls a settings panel is made of, and helps a panel survive
 * being rebuilt while it is in use. SettingsGroup stacks rows, a SettingsRow takes a control such
 * as ValueMenu or Segments at its trailing end, and ActionRow and RowButton turn a whole row into
 * one button. Controls report clicks through callbacks and leave it to their owner to build them
 * again with new values. For a rebuild, KeptFocus is constructed before the old widgets go and
 * restored once the new ones stand, while RedrawWhenMenusClosed holds the rebuild back as long as
 * openMenuOf() finds a menu open.
 */
#include "app/panel_views/PanelControls.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/commands/ui/MenuSections.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

// Judges by the window colour actually in the palette: lightness runs from 0 to 255, and the lower
// half counts as dark.
bool isDark(const QWidget* widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor primary(const QWidget* widget, double opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

// The symbol is rendered at twice the size and scaled down smoothly, so a 14 pixel icon starts as
// a 28 pixel image. The label belongs to the given parent, or to whichever layout adopts it when
// the parent is null.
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
    // Half a pixel is taken off each side so that the one pixel outline, centred on its path, lies
    // inside the widget. A group 36 high gives an area 35 high and a radius of 17.5, which makes
    // the ends full half circles.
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
    // The line is one pixel wide at x = 2, which leaves two pixels of space on either side within
    // the width of 5.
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

// The button becomes the menu's parent and so its owner. The window flags are passed again because
// setParent() would otherwise turn the popup into an ordinary child widget. With onHold the click
// stays free for another action, and the menu is opened from mousePressEvent() instead.
void ToolButton::setMenu(QMenu* menu, bool onHold) {
    menu_ = menu;
    menu_->setParent(this, menu_->windowFlags());
    onHold_ = onHold;
    if (!onHold_)
        connect(this, &QAbstractButton::clicked, this, [this] { showMenu(); });
}

void ToolButton::showMenu() {
    // The menu's top left corner goes to the button's bottom left corner, in screen coordinates as
    // popup() expects.
    if (menu_)
        menu_->popup(mapToGlobal(QPoint(0, height())));
}

void ToolButton::mousePressEvent(QMouseEvent* event) {
    // Each press starts clean, so a hold from an earlier press cannot swallow this one's release.
    held_ = false;
    if (menu_ && onHold_) {
        // The button is the timer's context, so nothing fires once the button is destroyed. If it
        // is no longer down after 500 ms, the press was a plain click or has left the button, and
        // no menu opens.
        QTimer::singleShot(500, this, [this] {
            if (!isDown())
                return;
            // The flag is set before the menu opens so that a release arriving afterwards is
            // already known to belong to the hold.
            held_ = true;
            setDown(false);
            showMenu();
        });
    }
    QAbstractButton::mousePressEvent(event);
}

void ToolButton::mouseReleaseEvent(QMouseEvent* event) {
    if (held_) {
        // The hold opened the menu: the release is no click.
        held_ = false;
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void ToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QColor accent = palette().color(QPalette::Highlight);
    // The on state takes precedence over the pressed one: a button that is on keeps its accent
    // circle while held down.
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
    // The 32 pixel image is drawn into a 16 pixel square, which keeps it sharp on dense screens.
    // In a button 30 wide the square starts at 7.
    painter.drawImage(QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16), image);
}

ElidedLabel::ElidedLabel(const std::string& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(QString::fromStdString(text), parent)
    , mode_(mode) {
    // Characters that look like markup are measured as they are written, which matches
    // paintEvent(), where the text is drawn as plain characters.
    setTextFormat(Qt::PlainText);
}

// The text is cut on demand from the current width and never stored, so text() stays complete and
// the full value returns when the label grows. A wrapping label is not cut at all.
QString ElidedLabel::shownText() const {
    if (wordWrap())
        return text();
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    if (wordWrap())
        return QLabel::minimumSizeHint();
    // One ellipsis is the narrowest useful width. QLabel's own minimum would be the whole text's,
    // and a long title would then keep its row from shrinking.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | (wordWrap() ? Qt::TextWordWrap : 0),
                     shownText());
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
    // White is laid thinly over a dark window, at 15 of 255, and thickly over a light one, at 178
    // of 255, so the group stands out in both.
    painter.setBrush(isDark(this) ? QColor(255, 255, 255, 15) : QColor(255, 255, 255, 178));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// The trailing control may be null, and it may come with another parent, since the layout it is
// added to makes it a child of this row. The row's look is settled here: it has no setters for
// symbol, texts or divider in this code.
SettingsRow::SettingsRow(const std::optional<std::string>& symbol, const std::string& title,
                         const std::optional<std::string>& subtitle, bool isLast, QWidget* trailing,
                         QWidget* parent, bool subtitleUnderTrailing)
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
    auto* titleLabel = new ElidedLabel(title, Qt::ElideMiddle, this);
    titleLabel->setObjectName("rowTitle");
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(13);
    titleLabel->setFont(titleFont);
    // The title's line: the title alone, or with the trailing control when the subtitle runs on
    // below both.
    const bool trailingOnTitleLine = subtitleUnderTrailing && subtitle && trailing;
    if (trailingOnTitleLine) {
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(0);
        // The stretch gives spare width to the title, which pushes the control to the right edge.
        titleLine->addWidget(titleLabel, 1);
        titleLine->addSpacing(8);
        titleLine->addWidget(trailing);
        texts->addLayout(titleLine);
    } else {
        texts->addWidget(titleLabel);
    }
    if (subtitle) {
        auto* subtitleLabel = new ElidedLabel(*subtitle, Qt::ElideRight, this);
        subtitleLabel->setObjectName("rowSubtitle");
        QFont font = subtitleLabel->font();
        font.setPixelSize(11);
        subtitleLabel->setFont(font);
        subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitleLabel);
    }
    layout->addLayout(texts, 1);
    // The control already sits in the title's line, and adding it again would move it out of
    // there.
    if (trailingOnTitleLine)
        return;
    layout->addSpacing(8);
    if (trailing)
        layout->addWidget(trailing);
}

QSize SettingsRow::minimumSizeHint() const {
    QSize size = QWidget::minimumSizeHint();
    // A row is at least 36 high, or 44 with a subtitle, but grows when its contents ask for more.
    // With a subtitle, contents of 40 give 44 and contents of 50 give 50.
    size.setHeight(std::max(size.height(), hasSubtitle_ ? 44 : 36));
    return size;
}

void SettingsRow::paintEvent(QPaintEvent*) {
    if (isLast_)
        return;
    QPainter painter(this);
    QColor divider = palette().color(QPalette::Mid);
    divider.setAlphaF(0.6);
    // The divider is painted on the row's own bottom pixel line, so it takes no extra height in
    // the group, whose spacing is 0.
    painter.fillRect(QRect(0, height() - 1, width(), 1), divider);
}

ActionRow::ActionRow(const std::string& symbol, const std::string& title, bool isLast,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    // The chevron has no parent at first; the row's layout adopts it in the next statement.
    auto* chevron = symbolLabel("chevron.right", palette().color(QPalette::PlaceholderText), 11, nullptr);
    row_ = new SettingsRow(symbol, title, std::nullopt, isLast, chevron, this);
    // The row would otherwise receive the mouse events itself, and the button around it would see
    // no clicks.
    row_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize ActionRow::sizeHint() const {
    // The 36 or 44 pixel floor lives only in the row's minimumSizeHint(), so its plain sizeHint()
    // is raised to it here.
    return row_->sizeHint().expandedTo(row_->minimumSizeHint());
}

// The menu starts empty and belongs to this button; callers fill it through itemMenu(). The shown
// value is fixed by value_, so choosing an item does not alter it.
ValueMenu::ValueMenu(const std::string& value, QWidget* parent)
    : QPushButton(parent)
    , value_(value)
    , menu_(new QMenu(this)) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    // Its value's width when there is room; cut at the end only when its row has none left.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QFont valueFont = font();
    valueFont.setPixelSize(13);
    setFont(valueFont);
    setText(QString::fromStdString(value));
    giveSectionsRoom(menu_);
    setMenu(menu_);
}

QSize ValueMenu::minimumSizeHint() const {
    // Room for one wide letter and an ellipsis is enough, unless the whole value is narrower
    // still. If "M…" takes 20 pixels the minimum is 39, while a value of 16 pixels keeps its full
    // 35.
    return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("M…")) + 6 + 9 + 4),
            sizeHint().height()};
}

QSize ValueMenu::sizeHint() const {
    // The value's exact advance, rounded up: a width rounded down would cut it.
    const int textWidth =
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QString::fromStdString(value_))));
    // The three numbers are the gap before the chevron, the chevron and the space after it, 19 in
    // all. An advance of 40.2 is rounded up to 41 and gives a width of 60. shownText() and
    // paintEvent() rely on the same parts, so they have to change together.
    return {textWidth + 6 + 9 + 4, std::max(fontMetrics().height() + 4, 22)};
}

QString ValueMenu::shownText() const {
    // Takes the same 19 pixels off the actual width, so at the hinted width of 60 the text has its
    // full 41 and is not cut.
    return fontMetrics().elidedText(QString::fromStdString(value_), Qt::ElideRight, width() - 6 - 9 - 4);
}

void ValueMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QString shown = shownText();
    const int textWidth = fontMetrics().horizontalAdvance(shown);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    const QImage chevron =
        symbols::symbolImage("chevron.up.chevron.down", palette().color(QPalette::PlaceholderText), 18);
    // The chevron follows the text as shown, not the widget's right edge, so it stays next to a
    // short value even when the button is wider.
    painter.drawImage(QRectF(textWidth + 6, (height() - 9) / 2.0, 9, 9), chevron);
}

namespace {

// One option of a Segments: a capsule, filled with the accent colour when selected.
class SegmentButton final : public QAbstractButton {
public:
    // Whether the segment is selected is settled at construction, and the weight must be set here
    // because sizeHint() measures the text with this font. A click does not change the look; a new
    // Segments with another selection does.
    SegmentButton(const std::string& title, bool selected, QWidget* parent)
        : QAbstractButton(parent)
        , selected_(selected) {
        setText(QString::fromStdString(title));
        QFont segmentFont = font();
        segmentFont.setPixelSize(12);
        segmentFont.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        setFont(segmentFont);
        setFocusPolicy(Qt::NoFocus);
    }
    bool isSelected() const { return selected_; }
    // The 18 extra pixels leave 9 on each side, so they clear most of the rounded ends: a 30 pixel
    // title gives a segment of 48 by 22.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 18, 22}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (selected_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(QPalette::Highlight));
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        painter.setPen(selected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool selected_;
};

} // namespace

// Builds one button for each option, in the given order. An empty selection equals no option's
// value, so nothing is highlighted, and two options with the same value would both be.
Segments::Segments(std::vector<Option> options, std::optional<std::string> selection,
                   std::function<void(const std::string&)> select, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (const auto& option : options) {
        auto* button = new SegmentButton(option.title, selection == option.value, this);
        button->setObjectName(QString::fromStdString(option.value));
        // Each handler owns a copy of the callback and of its value, since the options are gone
        // once the constructor returns. Clicking the selected segment calls back as well.
        connect(button, &QAbstractButton::clicked, this, [select, value = option.value] { select(value); });
        layout->addWidget(button);
    }
}

void Segments::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(primary(this, 0.06));
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

PanelButton::PanelButton(const std::string& title, bool prominent, QWidget* parent)
    : QPushButton(QString::fromStdString(title), parent)
    , prominent_(prominent) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProminent(prominent);
}

// The weight changes the text's width, so the font is set through here from the constructor too,
// and sizeHint() measures the caption as it is drawn.
void PanelButton::setProminent(bool prominent) {
    prominent_ = prominent;
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    captionFont.setWeight(prominent ? QFont::DemiBold : QFont::Normal);
    setFont(captionFont);
    update();
}

QSize PanelButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 20, fontMetrics().height() + 8};
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed is tested first, then enabled: 0.75 while down, 1.0 at rest and 0.5 when disabled.
    painter.setOpacity(isDown() ? 0.75 : (isEnabled() ? 1.0 : 0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(prominent_ ? palette().color(QPalette::Highlight) : primary(this, 0.08));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setPen(prominent_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Takes over a row built elsewhere and becomes its owner. The row must not be null and has to let
// mouse events through, so that a press anywhere on it reaches this button.
RowButton::RowButton(SettingsRow* row, bool accent, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , row_(row) {
    row_->setParent(this);
    row_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (accent)
        row_->setStyleSheet("QLabel { color: palette(highlight); }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize RowButton::sizeHint() const {
    // As in ActionRow, the row's minimum height has to be merged in, because its sizeHint() does
    // not include it.
    return row_->sizeHint().expandedTo(row_->minimumSizeHint());
}

Spinner::Spinner(QWidget* parent)
    : QWidget(parent) {
    setObjectName("spinner");
    setFixedSize(16, 16);
}

// Paints one still picture, a faint ring with a stronger arc over it; nothing here advances the
// arc.
void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(primary(this, 0.15), 2));
    painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    painter.setPen(QPen(primary(this, 0.6), 2, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and run anticlockwise from three o'clock, so the arc
    // starts at the top and covers 100 degrees towards the left.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, 100 * 16);
}

// The text is taken literally, so markup in it is not interpreted, and it wraps instead of
// widening its parent. The caller's parent owns the label.
QLabel* centredTextLabel(const std::string& text, int pixelSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    return label;
}

// The widget leaves the layout at once, so new content can take its place, but it is deleted only
// from the event loop, as one of its own handlers may still be running. The caller's pointer is
// cleared, which makes a second call do nothing.
void retireContent(QLayout* layout, QWidget*& content) {
    if (!content)
        return;
    layout->removeWidget(content);
    content->hide();
    content->deleteLater();
    content = nullptr;
}

// A menu is a window of its own, so it is not found among the view's visible contents. It still
// has a parent widget, and following those parents leads from the menu through the button that
// owns it to the view. Null means that no visible menu belongs to the view.
QMenu* openMenuOf(const QWidget* view) {
    for (auto* window : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(window);
        if (!menu || !menu->isVisible())
            continue;
        for (const QWidget* owner = menu; owner; owner = owner->parentWidget())
            if (owner == view)
                return menu;
    }
    return nullptr;
}

namespace {

// Whether `widget` is drawn inside `view`: it lies below the view, in its window, and neither it nor
// any widget between them has been hidden on purpose (a redraw hides what it retires, which is
// deleted later).
bool isDrawnIn(const QWidget* widget, const QWidget* view) {
    if (!view->isAncestorOf(widget))
        return false;
    // isHidden() is also true for a child that has simply not been shown yet, as in a fresh
    // rebuild. The second test tells the two apart, so new controls count as drawn.
    for (const QWidget* step = widget; step != view; step = step->parentWidget())
        if (step->isHidden() && step->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    return true;
}

// What a control drawn again has in common with the one it replaces: its type and the names of it
// and of the widgets that hold it, up to the view.
std::vector<QString> likenessOf(const QWidget* widget, const QWidget* view) {
    // The object is dereferenced so that typeid gives its actual class and not QWidget. The names
    // follow from the inside out, and unnamed holders are skipped: a button "wifi" in "segments"
    // in "networkGroup" gives its type and then those three names. The view's own name is left
    // out.
    std::vector<QString> likeness{QString::fromLatin1(typeid(*widget).name())};
    for (const QWidget* step = widget; step != view; step = step->parentWidget())
        if (!step->objectName().isEmpty())
            likeness.push_back(step->objectName());
    return likeness;
}

// The controls drawn inside `view` with `likeness`, in the view's order.
std::vector<QWidget*> drawnLike(QWidget* view, const std::vector<QString>& likeness) {
    std::vector<QWidget*> found;
    for (auto* widget : view->findChildren<QWidget*>())
        if (isDrawnIn(widget, view) && likenessOf(widget, view) == likeness)
            found.push_back(widget);
    return found;
}

} // namespace

// Records which control has the focus while the old widgets still stand, so it must be constructed
// before the rebuild. If the focus lies outside the view, on the view itself or on something
// retired, names_ stays empty and restore() does nothing.
KeptFocus::KeptFocus(QWidget* view)
    : view_(view) {
    if (view == nullptr)
        return;
    QWidget* focused = view->window()->focusWidget();
    if (focused == nullptr || focused == view || !isDrawnIn(focused, view))
        return;
    focused_ = focused;
    names_ = likenessOf(focused, view);
    const auto likes = drawnLike(view, names_);
    // Several controls can share one likeness, so the place among them is kept too. The focused
    // control passes both tests of drawnLike() itself, so the search finds it.
    place_ = static_cast<std::size_t>(std::find(likes.begin(), likes.end(), focused) - likes.begin());
    if (const auto* field = qobject_cast<const QLineEdit*>(focused)) {
        text_ = field->text();
        cursor_ = field->cursorPosition();
        selectionStart_ = field->selectionStart();
        selectionLength_ = field->selectionLength();
    }
}

// Prefers the very same control if it is still drawn, and otherwise takes the one at the same
// place among its likes. If the second of two was focused, place_ is 1; when only one is left, 1 <
// 1 fails and the focus is not given to a different control.
void KeptFocus::restore() const {
    if (!view_ || names_.empty())
        return;
    QWidget* control = nullptr;
    if (focused_ && isDrawnIn(focused_, view_)) {
        control = focused_;
    } else {
        const auto likes = drawnLike(view_, names_);
        if (place_ < likes.size())
            control = likes[place_];
    }
    if (control == nullptr || !control->isEnabled())
        return;
    // A control that already has the focus is left alone, so it gets no needless focus event.
    if (control->window()->focusWidget() != control)
        control->setFocus(Qt::OtherFocusReason);
    auto* field = qobject_cast<QLineEdit*>(control);
    // Cursor and selection are positions in the old text and mean nothing in another one, so a
    // field whose contents changed gets the focus only.
    if (field == nullptr || field->text() != text_)
        return;
    if (selectionLength_ <= 0)
        field->setCursorPosition(cursor_);
    else if (cursor_ == selectionStart_)
        field->setSelection(selectionStart_ + selectionLength_, -selectionLength_);
    else
        field->setSelection(selectionStart_, selectionLength_);
}

// Only the latest redraw is kept: requests made during a wait replace each other, and one run
// follows when the menus are closed. With no menu open the redraw runs before this returns.
void RedrawWhenMenusClosed::request(std::function<void()> redraw) {
    pending_ = std::move(redraw);
    if (!waiting_)
        runOrWait();
}

void RedrawWhenMenusClosed::runOrWait() {
    if (!pending_)
        return;
    if (auto* menu = openMenuOf(view_)) {
        waiting_ = true;
        // Whichever of the two comes first ends the wait and drops the other, so a menu that is
        // opened again and again keeps no watches of waits that are over.
        auto watches = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
        // After the menu has hidden and delivered its choice: the choice may be what changes the
        // state again, and it runs on the menu's own action.
        const auto closed = [this, alive = alive_, watches] {
            QObject::disconnect(watches->first);
            QObject::disconnect(watches->second);
            QTimer::singleShot(0, view_, [this, alive] {
                // The flag is shared and outlives this object, so it is tested before any member
                // is touched.
                if (!*alive)
                    return;
                waiting_ = false;
                // Looks again instead of redrawing straight away, since another menu may have
                // opened meanwhile; in that case a new wait begins.
                runOrWait();
            });
        };
        watches->first = QObject::connect(menu, &QMenu::aboutToHide, view_, closed);
        // A menu taken away while open may not say that it hides.
        watches->second = QObject::connect(menu, &QObject::destroyed, view_, closed);
        return;
    }
    waiting_ = false;
    // The request is taken out and waiting_ cleared before the call, so a redraw that requests
    // another one finds a clean state and does not have its request lost. Nothing of this object
    // is used after the call.
    const auto redraw = std::exchange(pending_, nullptr);
    redraw();
}
