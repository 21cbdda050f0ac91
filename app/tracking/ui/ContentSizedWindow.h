#pragma once

#include <functional>

#include <QString>
#include <QWidget>

// Tool windows whose size follows their content: the content decides its height (its width
// follows the window), and the window grows or shrinks to fit whenever the content changes,
// keeping its top-left corner in place. The first sizing, a hidden window's and a test host's
// apply at once; later changes of a visible window animate over 0.22 s. A window has one resize
// under way at most: a new size replaces the one it was heading for, so it always ends at the
// size reported last.

// Builds a window (not yet shown) around the view that `content` makes, sized to the content and
// centred on the screen. Closing the window only hides it. Main thread.
QWidget* makeContentSizedWindow(const QString& title, Qt::WindowFlags flags,
                                const std::function<QWidget*()>& content);

// Applies a measured content size to `window` (null: nothing happens). Main thread.
void resizeContentSizedWindow(QWidget* window, double width, double height);
