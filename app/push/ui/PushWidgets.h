#pragma once

#include <string>

#include <QColor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

// Small drawing helpers shared by the push windows.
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
// A label in the secondary style.
QLabel* secondaryLabel(const QString& text, const char* style, QWidget* parent = nullptr);

} // namespace pushui
