#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

// Small drawing helpers shared by the push windows. The setters leave a widget that already
// shows what they are given untouched, so drawing a window again after any change costs its
// widgets nothing that has not changed: no new layout, no change of size.
namespace pushui {

// A label showing `symbol` in `color` at `points`.
QLabel* symbolLabel(const std::string& symbol, const QColor& color, int points, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const std::string& symbol, const QColor& color, int points);
// The accent colour of the palette; orange and green of the system.
QColor accent();
QColor orange();
QColor green();
// A font of the text style: "headline", "callout", "caption", "subheadline"; `bold` for medium
// or semibold weights.
QFont font(const char* style, bool bold = false);
QFont monospaced(int points = 0);
// The payload editor: monospaced, `height` points high (down to four lines where its window
// cannot hold that), on a rounded fill with an outline that is orange while `problem` is set.
QPlainTextEdit* payloadEditor(int height, QWidget* parent = nullptr);
void setPayloadOutline(QPlainTextEdit* editor, bool problem);
// Fills a picker with (value, shown text) items and selects `selected` (nothing selected when it
// is none or not among them), without emitting its signals.
void setItems(QComboBox* picker, const std::vector<std::pair<std::string, std::string>>& items,
              const std::optional<std::string>& selected);
// A label in the secondary style.
QLabel* secondaryLabel(const QString& text, const char* style, QWidget* parent = nullptr);

} // namespace pushui
