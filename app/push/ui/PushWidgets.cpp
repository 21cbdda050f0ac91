/*
 * Creates and updates the styled widgets of the push windows. The setters are made to be called on
 * every redraw: setSymbol() and setPayloadOutline() note what they drew last in a dynamic property
 * of the widget, and setItems() compares with the picker's own contents, so a repeated call
 * returns early or changes nothing. The functions that create a label or an editor use the same
 * setters for the first drawing, so that the note is there from the start.
 */
#include "app/push/ui/PushWidgets.h"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QTextDocument>

#include "platform/symbols/SymbolIcons.h"

namespace pushui {

QLabel* symbolLabel(const std::string& symbol, const QColor& color, int points, QWidget* parent) {
    auto* label = new QLabel(parent);
    setSymbol(label, symbol, color, points);
    return label;
}

void setSymbol(QLabel* label, const std::string& symbol, const QColor& color, int points) {
    const qreal ratio = label->devicePixelRatioF();
    // The key names everything the picture depends on, for instance "key.fill #ffff9500 18 2". The
    // pixel ratio is part of it, so a label moved to a screen of another scale is drawn again at
    // the next call.
    const QString drawn = QString("%1 %2 %3 %4")
                              .arg(QString::fromStdString(symbol), color.name(QColor::HexArgb))
                              .arg(points)
                              .arg(ratio);
    if (label->property("drawnSymbol").toString() == drawn)
        return;
    label->setProperty("drawnSymbol", drawn);
    // Drawn in device pixels and then marked with the ratio: 18 points at ratio 2 ask for 36
    // pixels, which the label shows at 18. The cast drops fractions, so ratio 1.25 asks for 22,
    // not 22.5.
    QImage image = symbols::symbolImage(symbol, color, static_cast<int>(points * ratio));
    image.setDevicePixelRatio(ratio);
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(points, points);
}

// Read from the palette at each call, so a later call picks up a changed theme.
QColor accent() {
    return QApplication::palette().color(QPalette::Highlight);
}

QColor orange() {
    return QColor(255, 149, 0);
}

QColor green() {
    return QColor(52, 199, 89);
}

QFont font(const char* style, bool bold) {
    QFont font = QApplication::font();
    // pointSizeF() is -1 for a font whose size was set in pixels; 10 then serves as the base. With
    // base 10 a caption gets 8.5, a subheadline 9.2 and a callout 9.5. A style not named here
    // keeps the application's size.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    const std::string name = style;
    if (name == "headline") {
        font.setBold(true);
    } else if (name == "caption") {
        font.setPointSizeF(base * 0.85);
    } else if (name == "subheadline") {
        font.setPointSizeF(base * 0.92);
    } else if (name == "callout") {
        font.setPointSizeF(base * 0.95);
    }
    if (bold)
        font.setWeight(name == "subheadline" ? QFont::DemiBold : QFont::Medium);
    return font;
}

QFont monospaced(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (points > 0)
        font.setPointSize(points);
    return font;
}

QPlainTextEdit* payloadEditor(int height, QWidget* parent) {
    auto* editor = new QPlainTextEdit(parent);
    editor->setFont(monospaced());
    // `height` as long as the window can hold it; down to four lines when it cannot, as the
    // editor is the one part of its window that can shrink.
    const int full = height + 12;
    editor->setMaximumHeight(full);
    // With a line spacing of 17, a frame of 1 and a document margin of 4, the minimum is 68 + 12 +
    // 10 = 90, against a maximum of 162 for a `height` of 150. The 12 is the style sheet's 6px
    // padding above and below. std::min keeps the minimum from passing the maximum when the font
    // is large.
    editor->setMinimumHeight(
        std::min(full, editor->fontMetrics().lineSpacing() * 4 + 12 +
                           2 * (editor->frameWidth() + int(editor->document()->documentMargin()))));
    editor->setTabChangesFocus(false);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setPayloadOutline(editor, false);
    return editor;
}

void setPayloadOutline(QPlainTextEdit* editor, bool problem) {
    // A new style sheet polishes the editor again, so it is set only when the outline changes.
    const QVariant drawn = editor->property("outlineProblem");
    // A new editor has no such property yet, so the first call sets the style even when `problem`
    // is false.
    if (drawn.isValid() && drawn.toBool() == problem)
        return;
    const QString outline = problem ? "rgb(255,149,0)" : "rgba(128,128,128,70)";
    editor->setStyleSheet(QString("QPlainTextEdit { padding: 6px; border: 1px solid %1; border-radius: 8px; "
                                  "background: rgba(128,128,128,18); }")
                              .arg(outline));
    editor->setProperty("outlineProblem", problem);
}

void setItems(QComboBox* picker, const std::vector<std::pair<std::string, std::string>>& items,
              const std::optional<std::string>& selected) {
    const QSignalBlocker blocker(picker);
    // The counts are compared first, which keeps items[i] in range; the loop then stops at the
    // first difference.
    bool same = picker->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemData(i).toString().toStdString() == items[i].first &&
               picker->itemText(i).toStdString() == items[i].second;
    if (!same) {
        picker->clear();
        for (const auto& [value, shown] : items)
            picker->addItem(QString::fromStdString(shown), QString::fromStdString(value));
    }
    // Needed after a refill even if the selection is the same: clear() drops it, and a combo box
    // may select the first item added by itself. findData() gives -1 for a value that is not
    // listed, which deselects.
    const int index = selected ? picker->findData(QString::fromStdString(*selected)) : -1;
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

QLabel* secondaryLabel(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font(style));
    QPalette palette = label->palette();
    // Borrows the palette's placeholder colour, so the label stays paler than normal text in light
    // and dark themes alike.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace pushui
