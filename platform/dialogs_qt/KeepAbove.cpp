/*
 * Holds a modal question above the application's other windows. An application-wide event filter
 * notices windows being shown or activated, and a zero timer then raises the question once that
 * event has been handled. The filter returns false throughout, so it observes events without
 * swallowing them.
 */
#include "platform/dialogs_qt/KeepAbove.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace dialogs {

namespace {

bool staysOnTop(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

} // namespace

KeepAbove::KeepAbove(QWidget& question)
    : QObject(&question)
    , question_(question) {
    // Qt hides a visible window when its flags change, so the guard has to be made before the
    // question is shown.
    question.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (question.windowModality() == Qt::NonModal)
        question.setWindowModality(Qt::ApplicationModal);
    qApp->installEventFilter(this);
}

KeepAbove::~KeepAbove() {
    qApp->removeEventFilter(this);
}

void KeepAbove::bringToFront() {
    if (!question_.isVisible())
        return;
    // Of several open questions only the newest one guards its place: the older ones wait
    // under it.
    if (auto* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &question_)
        return;
    auto* active = QApplication::activeWindow();
    // Raising now would cover a list or child window that the question itself opened.
    if (active != nullptr && isOwnPopup(active))
        return;
    question_.raise();
    // The keyboard comes back unless the user works in a window the question leaves free.
    if (active == nullptr || active == &question_ || blocks(active) || staysOnTop(active))
        question_.activateWindow();
}

bool KeepAbove::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::Show && type != QEvent::WindowActivate)
        return false;
    if (watched == &question_) {
        // Skips the checks in bringToFront(), so a new question takes the front and the keyboard
        // whatever was active. With `this` as context, the call is dropped if the guard dies
        // first.
        if (type == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                if (!question_.isVisible())
                    return;
                question_.raise();
                question_.activateWindow();
            });
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->isWindow() && !isOwnPopup(widget))
        QTimer::singleShot(0, this, [this] { bringToFront(); });
    return false;
}

bool KeepAbove::blocks(const QWidget* window) const {
    switch (question_.windowModality()) {
    case Qt::ApplicationModal:
        return window != &question_;
    case Qt::WindowModal:
        // With the parent a section in window A, itself a child of window B, both A and B count as
        // blocked.
        for (const QWidget* up = question_.parentWidget(); up != nullptr; up = up->parentWidget())
            if (up->window() == window)
                return true;
        return false;
    case Qt::NonModal:
        break;
    }
    return false;
}

bool KeepAbove::isOwnPopup(const QWidget* window) const {
    const auto type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip)
        return true;
    // Catches windows parented to any widget inside the question, however deep.
    for (const QObject* up = window->parent(); up != nullptr; up = up->parent())
        if (up == &question_)
            return true;
    return false;
}

} // namespace dialogs
