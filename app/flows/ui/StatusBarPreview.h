#pragma once

#include <string>

#include <QColor>
#include <QImage>

// The Status Bar window's mock status bar pictures, drawn in code so that they show the levels:
// the battery filled to its step, the Wi-Fi fan and the cellular bars lit up to their counts
// (the others faint). Each picture is 18 points high, at `scale` pixels per point.
namespace status_bar_preview {

// "battery.100", ".75", ".50", ".25" or ".0": filled to 100, 75, 50, 25 or 0 %.
QImage battery(const std::string& symbol, const QColor& color, double scale = 1.0);
// 0 to 3 bars.
QImage wifi(int bars, const QColor& color, double scale = 1.0);
// 0 to 4 bars.
QImage cellular(int bars, const QColor& color, double scale = 1.0);

} // namespace status_bar_preview
