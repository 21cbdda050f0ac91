/*
 * Draws two kinds of clickable row that copy text and briefly show "Copied". Labels are laid out
 * once at construction with shortened text, while the full strings are kept for copying and
 * restoring. Hover events just set a flag and ask for a repaint, and the paint handler draws the
 * highlight behind the labels. A click copies, changes the row and starts a one-shot timer that
 * puts the old look back. Since a row may be destroyed before its timer fires, the callbacks hold
 * it through a `QPointer`.
 */
#include "app/menu/CopyRowView.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/menu/MenuIcons.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

constexpr int rowWidth = 330;
constexpr int iconPixels = 14;

// Requests the symbol at twice the shown size, 28 for 14; `setIcon` then takes a 14-point pixmap
// from it.
QIcon symbol(const std::string& name, const QColor& color) {
    return symbols::symbolIcon(name, color, iconPixels * 2);
}

QString joined(const std::vector<std::string>& values, const char* separator) {
    QStringList list;
    for (const auto& value : values)
        list << QString::fromStdString(value);
    return list.join(QString::fromLatin1(separator));
}

void copyToClipboard(const QString& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QColor accent(const QWidget& widget) {
    return widget.palette().color(QPalette::Highlight);
}

} // namespace

// An empty list becomes one empty string, so there is at least one value label. The click and
// restore code calls `front()` without a check and depends on this.
CopyRowView::CopyRowView(const std::string& title, std::vector<std::string> values, bool copyable,
                         const std::string& symbolName, QWidget* parent)
    : QWidget(parent)
    , values_(values.empty() ? std::vector<std::string>{""} : std::move(values))
    , copyable_(copyable) {
    // One line is 22 high and each further line adds 17: three values give 22 + 17 × 2 = 56. The
    // cast comes before the subtraction, so the arithmetic is signed.
    const int height = 22 + 17 * (static_cast<int>(values_.size()) - 1);
    setFixedSize(rowWidth, height);
    setMouseTracking(true);
    originalImage_ = symbol(symbolName, palette().color(QPalette::WindowText));
    icon_ = new QLabel(this);
    // Centres the icon on x = 22, y = 11, the middle of the first line: its corner is at 15, 4.
    icon_->setGeometry(22 - iconPixels / 2, 11 - iconPixels / 2, iconPixels, iconPixels);
    titleLabel_ = new QLabel(QString::fromStdString(title), this);
    titleLabel_->adjustSize();
    titleLabel_->move(38, 11 - titleLabel_->height() / 2);
    // Values start 16 after the title, whose width is known only after `adjustSize`. A title 80
    // wide gives 38 + 80 + 16 = 134 and leaves 330 − 14 − 134 = 182 for the values.
    const int valueLeft = 38 + titleLabel_->width() + 16;
    for (std::size_t index = 0; index < values_.size(); ++index) {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A very long title could make the remainder negative; 10 is the floor.
        const int width = std::max(10, rowWidth - 14 - valueLeft);
        const QString text = QString::fromStdString(values_[index]);
        // Only the label gets the shortened text. `values_` keeps the whole string for the
        // clipboard, the tooltip and the restore after feedback.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        // A 16-high box around the centre of its line: the first starts at 3, the second at 11 +
        // 17 − 8 = 20.
        label->setGeometry(valueLeft, 11 + 17 * static_cast<int>(index) - 8, width, 16);
        valueLabels_.push_back(label);
    }
    if (copyable_)
        setToolTip(joined(values_, "\n"));
    setIcon(originalImage_);
    updateColors();
}

// The end time starts as the clock’s epoch, so a row that was never clicked reports false.
bool CopyRowView::showsCopyFeedback() const {
    return std::chrono::steady_clock::now() < copiedUntil_;
}

// Raising the number on every change lets a delayed restore see whether the icon is still the one
// its click set. Change the picture through here, or that test goes wrong.
void CopyRowView::setIcon(const QIcon& icon) {
    ++iconGeneration_;
    icon_->setPixmap(icon.pixmap(iconPixels, iconPixels));
}

// Works out the colours from the current hover and feedback state, so it must be called after
// either changes. A row that can’t be copied keeps its normal colours under the mouse.
void CopyRowView::updateColors() {
    const bool highlighted = hovered_ && copyable_;
    const QColor selected = palette().color(QPalette::HighlightedText);
    const QColor label = palette().color(QPalette::WindowText);
    QColor secondary = label;
    secondary.setAlphaF(0.55f);
    QColor selectedValue = selected;
    selectedValue.setAlphaF(0.8f);
    auto paint = [](QLabel* target, const QColor& color) {
        QPalette colours = target->palette();
        colours.setColor(QPalette::WindowText, color);
        target->setPalette(colours);
    };
    paint(titleLabel_, highlighted ? selected : label);
    for (auto* value : valueLabels_)
        paint(value, highlighted ? selectedValue : secondary);
    // Feedback comes before hover: until the feedback time is over, the choice is green even on a
    // highlighted row.
    paint(icon_, showsCopyFeedback() ? MenuIcons::systemColor(TileColor::green)
                 : highlighted       ? selected
                                     : label);
}

void CopyRowView::paintEvent(QPaintEvent*) {
    const bool highlighted = hovered_;
    // Label colours are changed only when the hover state differs from the one last drawn. Setting
    // palettes on every paint could ask for further repaints.
    if (highlighted != drawnHighlight_) {
        drawnHighlight_ = highlighted;
        updateColors();
    }
    if (!highlighted || !copyable_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent(*this));
    // Leaves 5 points free on the left and right, so the highlight is 320 wide in a 330 row.
    painter.drawRoundedRect(QRectF(rect()).adjusted(5, 0, -5, 0), 5, 5);
}

// Copies all values, one per line, though only the first label turns to "Copied".
void CopyRowView::mouseReleaseEvent(QMouseEvent*) {
    if (!copyable_)
        return;
    copyToClipboard(joined(values_, "\n"));
    valueLabels_.front()->setText(QStringLiteral("Copied"));
    setIcon(symbol("checkmark.circle.fill", MenuIcons::systemColor(TileColor::green)));
    // Has to be set before `updateColors`, which asks `showsCopyFeedback` for the icon’s colour.
    copiedUntil_ = std::chrono::steady_clock::now() + feedback;
    updateColors();
    update();
    // Read after `setIcon`, so it is the number of this click’s check mark. Read earlier, it would
    // never match and the row would stay on "Copied".
    const int generation = iconGeneration_;
    QPointer<CopyRowView> weak(this);
    // The timer’s context is the application, not the row, so it fires even when the row is gone;
    // `weak` is null then.
    QTimer::singleShot(feedback, qApp, [weak, generation] {
        if (weak)
            weak->endCopyFeedback(generation);
    });
}

// With clicks at 0 and 1000 ms, the numbers are 2 and 3. The timer at 1200 ms brings 2, finds 3
// and leaves; the one at 2200 ms matches and restores.
void CopyRowView::endCopyFeedback(int generation) {
    // A later click set its own check mark; its own restore ends the feedback.
    if (generation != iconGeneration_)
        return;
    auto* first = valueLabels_.front();
    // The label still has the width given by the constructor, so the text is shortened exactly as
    // before.
    const int width = first->width();
    first->setText(
        first->fontMetrics().elidedText(QString::fromStdString(values_.front()), Qt::ElideMiddle, width));
    setIcon(originalImage_);
    updateColors();
    update();
}

void CopyRowView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void CopyRowView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

// Joins all the values, including those the row hides behind "…and N more". Two values give "key =
// a, b"; none gives "key = ".
std::string EntitlementRowView::copyTextOf(const AppDetails::Entitlement& entitlement) {
    std::string values;
    for (const auto& value : entitlement.values)
        values += (values.empty() ? "" : ", ") + value;
    return entitlement.key + " = " + values;
}

// Returns at most 13 lines: 15 values give twelve bulleted ones and "…and 3 more". A single value
// has no bullet, and no values give no lines.
std::vector<std::string> EntitlementRowView::valueLines(const AppDetails::Entitlement& entitlement) {
    std::vector<std::string> lines;
    const auto& values = entitlement.values;
    const std::size_t shown = std::min<std::size_t>(values.size(), maximumValues);
    for (std::size_t i = 0; i < shown; ++i)
        lines.push_back(values.size() == 1 ? values[i] : "•  " + values[i]);
    if (values.size() > maximumValues)
        lines.push_back("…and " + std::to_string(values.size() - maximumValues) + " more");
    return lines;
}

EntitlementRowView::EntitlementRowView(const AppDetails::Entitlement& entitlement, QWidget* parent)
    : QWidget(parent)
    , copyText_(copyTextOf(entitlement))
    , name_(entitlement.name) {
    setMouseTracking(true);
    // The row’s 400 less the margins of 22 and 14.
    constexpr int textWidth = 364;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(22, 5, 14, 5);
    stack->setSpacing(2);
    // Keeps the layout from setting the widget’s own size limits; the fixed size set at the end
    // decides.
    stack->setSizeConstraint(QLayout::SetNoConstraint);
    // Plain text is forced so that a value containing markup is shown as written, not rendered.
    auto plain = [](const QString& text, const QFont& font) {
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setText(text);
        return label;
    };
    auto secondary = [](QLabel* label) {
        QPalette colours = label->palette();
        QColor colour = colours.color(QPalette::WindowText);
        colour.setAlphaF(0.55f);
        colours.setColor(QPalette::WindowText, colour);
        label->setPalette(colours);
    };
    // Long keys and values are cut in the middle to the row's width.
    auto elided = [](const std::string& text, const QFont& font) {
        return QFontMetrics(font).elidedText(QString::fromStdString(text), Qt::ElideMiddle, textWidth);
    };
    nameLabel_ = plain(QString::fromStdString(name_), font());
    stack->addWidget(nameLabel_);
    QFont small = font();
    // Never below 6 points. A font sized in pixels reports −1 here, and the floor also covers
    // that. A 13-point font gives 11 for values and 10 for the key.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keyFont.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
    keyLabel_ = plain(elided(entitlement.key, keyFont), keyFont);
    keyLabel_->setObjectName(QStringLiteral("key"));
    keyLabel_->setToolTip(QString::fromStdString(entitlement.key));
    secondary(keyLabel_);
    stack->addWidget(keyLabel_);
    stack->addSpacing(2); // 4 points after the key
    const auto lines = valueLines(entitlement);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Index 12 exists only when `valueLines` added its "…and N more" line, which gets the
        // normal font and its own object name.
        const bool extra = i >= maximumValues;
        auto* label = plain(elided(lines[i], extra ? font() : small), extra ? font() : small);
        label->setObjectName(extra ? QStringLiteral("more") : QStringLiteral("value"));
        label->setMaximumWidth(textWidth);
        stack->addWidget(label);
    }
    // The height is computed from the line count, not measured: one value gives 63, the full 13
    // lines give 255. Changes to fonts, margins or spacing need these numbers checked.
    setFixedSize(400, static_cast<int>(lines.size()) * 16 + 47);
    setToolTip(QStringLiteral("Click to copy"));
}

void EntitlementRowView::paintEvent(QPaintEvent*) {
    if (!hovered_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = palette().color(QPalette::Highlight);
    // The tint is faint enough that the labels keep their colours, so this row has no counterpart
    // to `updateColors`.
    fill.setAlphaF(0.18f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(5, 1, -5, -1), 5, 5);
}

void EntitlementRowView::mouseReleaseEvent(QMouseEvent*) {
    copyToClipboard(QString::fromStdString(copyText_));
    nameLabel_->setText(QStringLiteral("Copied ✓"));
    QPointer<EntitlementRowView> weak(this);
    // The first click's restore ends the feedback, also when later clicks came in between.
    QTimer::singleShot(CopyRowView::feedback, qApp, [weak] {
        // Restores from `name_`, not from the label, which may already read "Copied ✓" when a
        // second click comes.
        if (weak)
            weak->nameLabel_->setText(QString::fromStdString(weak->name_));
    });
}

void EntitlementRowView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void EntitlementRowView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}
