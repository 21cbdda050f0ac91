/*
 * Brings a window forward twice, the second time from a 100 ms timer that dies with the window.
 */
#include "app/tracking/ui/ShowInFront.h"

#include <QTimer>
#include <QWidget>

void showInFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    QTimer::singleShot(100, &window, [&window] {
        window.raise();
        window.activateWindow();
    });
}
