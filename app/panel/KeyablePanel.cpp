#include "app/panel/KeyablePanel.h"

#include <QVBoxLayout>

#include "app/panel/DeviceHubPanel.h"

KeyablePanel::KeyablePanel(DeviceHubPanel&, platform::WindowServer& server)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , server_(server) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);
    setWindowTitle(QStringLiteral("Device Hub"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DeviceHubPanel::makeRootView(this));
    winId(); // the window exists from now on, so its number is known before it first shows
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
