#pragma once

class QWidget;

// Shows `window`, raises it and makes it active; a window mapped for the first time is raised
// again once the window manager has placed it (some put a new window behind the active one).
// Main thread.
void showInFront(QWidget& window);
