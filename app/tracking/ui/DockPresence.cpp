#include "app/tracking/ui/DockPresence.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/tasks/MainThread.h"

namespace DockPresence {

namespace {

bool scheduled = false;
// No window exists before start-up: the policy the application launches with.
ActivationPolicy policy = ActivationPolicy::regular;
int changes = 0;

bool isOrdinaryWindow(const QWidget* window) {
    const auto type = window->windowType();
    const bool titled = (type == Qt::Window || type == Qt::Dialog) &&
                        !window->windowFlags().testFlag(Qt::FramelessWindowHint);
    // A question the user must answer (an alert, a file chooser, a prompt: application-modal; a
    // sheet: modal to the window it belongs to) is a panel, as the tool windows are.
    const bool question = type == Qt::Sheet || window->isModal();
    // Qt keeps a minimised window visible (and a closed one keeps its minimised state), so
    // visibility alone covers both shown and minimised windows.
    return titled && !question && window->isVisible();
}

class WindowWatcher final : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::Close:
        case QEvent::Hide:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
                scheduleUpdate();
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

void start() {
    static WindowWatcher* watcher = nullptr;
    if (watcher == nullptr) {
        watcher = new WindowWatcher;
        qApp->installEventFilter(watcher);
    }
    scheduleUpdate();
}

void scheduleUpdate() {
    if (scheduled)
        return;
    scheduled = true;
    tasks::postToMain([] {
        scheduled = false;
        update();
    });
}

void update() {
    bool found = false;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (isOrdinaryWindow(window)) {
            found = true;
            break;
        }
    }
    const auto wanted = found ? ActivationPolicy::regular : ActivationPolicy::accessory;
    if (policy == wanted)
        return;
    policy = wanted;
    ++changes;
    if (wanted == ActivationPolicy::accessory)
        return;
    if (QWidget* key = QApplication::activeWindow()) {
        key->raise();
        key->activateWindow();
    }
}

ActivationPolicy activationPolicy() {
    return policy;
}
bool isScheduled() {
    return scheduled;
}
int policyChanges() {
    return changes;
}

} // namespace DockPresence
