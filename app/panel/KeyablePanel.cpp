#include "app/panel/KeyablePanel.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "app/panel/DeviceHubPanel.h"
#include "platform/windows/Compositing.h"

KeyablePanel::KeyablePanel(DeviceHubPanel&, platform::WindowServer& server)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus)
    , server_(server) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);
    setWindowTitle(QStringLiteral("Device Hub"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DeviceHubPanel::makeRootView(this));
    winId(); // the window exists from now on, so its number is known before it first shows
    platform::leaveFocusProtocol(winId());
    // While a text field of the panel has the keyboard, the host app stays in front.
    server_.setNonActivating(windowNumber(), true);
    // The root view draws a rounded shape; where nothing composites, the corners outside it would
    // be black.
    platform::WindowShape::apply(windowHandle(), [](QSize size) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 14, 14);
        return shape;
    });
    // Presses on text fields are seen before the field takes them, wherever the content puts one.
    QApplication::instance()->installEventFilter(this);
}

KeyablePanel::~KeyablePanel() {
    server_.setNonActivating(windowNumber(), false);
}

bool KeyablePanel::acceptsFocus() const {
    return !(windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
}

void KeyablePanel::setAcceptsFocus(bool accepts) {
    // Changed on the native window alone: the widget's own flags would re-create (and hide) it.
    windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

namespace {

// A field that types text: a line edit, or a text edit (whose viewport takes the presses).
bool isTextField(const QWidget* widget) {
    for (int depth = 0; widget != nullptr && depth < 2; ++depth, widget = widget->parentWidget())
        if (qobject_cast<const QLineEdit*>(widget) != nullptr ||
            qobject_cast<const QTextEdit*>(widget) != nullptr ||
            qobject_cast<const QPlainTextEdit*>(widget) != nullptr)
            return widget->isEnabled();
    return false;
}

} // namespace

bool KeyablePanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == this && isTextField(widget) && !acceptsFocus()) {
            setAcceptsFocus(true);
            activateWindow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool KeyablePanel::event(QEvent* event) {
    // Once another window is active the panel goes back to taking no focus.
    if (event->type() == QEvent::WindowDeactivate && acceptsFocus())
        setAcceptsFocus(false);
    return QWidget::event(event);
}

std::uint32_t KeyablePanel::windowNumber() {
    return static_cast<std::uint32_t>(winId());
}

platform::ScreenRect KeyablePanel::frame() {
    const QRect r = geometry();
    return platform::bottomLeftFrame({double(r.x()), double(r.y()), double(r.width()), double(r.height())},
                                     server_.screenHeight());
}

void KeyablePanel::setFrame(const platform::ScreenRect& frame, bool display) {
    const auto topLeft = platform::topLeftFrame(frame, server_.screenHeight());
    setGeometry(QRect(qRound(topLeft.x), qRound(topLeft.y), qRound(topLeft.width), qRound(topLeft.height)));
    // The shape follows at once, not when the window manager confirms the new size.
    if (auto* shape = platform::WindowShape::of(windowHandle()))
        shape->reshape();
    if (display && QWidget::isVisible())
        update();
}

double KeyablePanel::alpha() {
    return windowOpacity();
}

void KeyablePanel::setAlpha(double alpha) {
    setWindowOpacity(alpha);
}

bool KeyablePanel::isVisible() {
    return QWidget::isVisible();
}

void KeyablePanel::orderWindow(platform::WindowOrder order, std::uint32_t relativeTo) {
    if (!QWidget::isVisible())
        show();
    server_.orderWindow(windowNumber(), order, relativeTo);
}

void KeyablePanel::orderOut() {
    hide();
}
