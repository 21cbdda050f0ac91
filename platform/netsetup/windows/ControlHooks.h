#pragma once

// A hook for tests that click the stand-in system's windows like a user: when
// $TDW_STANDIN_WINDOW_HOOKS names a folder, each window writes "<window>.json" there (replacing
// it): a JSON object from its controls' names to the screen position of their centres, [x, y],
// whenever it shows, moves or changes; a control that is hidden or disabled is left out. "pid"
// holds the window's process id, so the test can end it, and "window" the native window's id (on
// X11 the client window), so the test can ask the window manager about it.

#include <map>

#include <QString>

class QWidget;

namespace controlhooks {

void publish(const QString& window, const std::map<QString, QWidget*>& controls);

} // namespace controlhooks
