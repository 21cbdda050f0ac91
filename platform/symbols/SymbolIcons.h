#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>

namespace symbols {

// The Material Design icon that stands for a system symbol name ("camera", "wifi.slash"), as the
// icon font's ligature name ("outer+inner" for a glyph drawn inside another), or nothing for a name we have
// no icon for.
std::optional<std::string> materialName(const std::string& symbol);

// Every symbol name the table knows.
std::vector<std::string> knownSymbols();

// The symbol drawn in `color` on a transparent square of `pixels`; a null image for an unknown
// name or when the icon font is missing.
QImage symbolImage(const std::string& symbol, const QColor& color, int pixels);
// The same for a symbol that shows a share (`variableValue` from 0 to 1): "wifi" and
// "cellularbars" draw their bars up to that share solid and the rest faint; other symbols ignore
// the value.
QImage symbolImage(const std::string& symbol, const QColor& color, int pixels, double variableValue);
QIcon symbolIcon(const std::string& symbol, const QColor& color = Qt::black, int pixels = 32);

// `text` as Qt rich text in which each character that stands for a symbol and that text fonts
// lack ("ⓘ", the info symbol) is that symbol, drawn in `color`, `pixels` square and centred on
// the line; the rest is the text itself, escaped. Without the icon font the characters stay.
QString richTextWithSymbols(const QString& text, const QColor& color, int pixels);

} // namespace symbols
