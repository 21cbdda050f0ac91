#include "platform/netsetup/windows/ProxyQuestionWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/windows/ControlHooks.h"

using nlohmann::json;

ProxyQuestionWindow::ProxyQuestionWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Marrowind"));
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("“Marrowind” Would Like to Add Proxy Configurations"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* message =
        new QLabel(QStringLiteral("All network activity on this Mac may be filtered or monitored."), this);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    deny_ = new QPushButton(QStringLiteral("Don’t Allow"), this);
    allow_ = new QPushButton(QStringLiteral("Allow"), this);
    allow_->setDefault(true);
    connect(deny_, &QPushButton::clicked, this, [this] { answer(false); });
    connect(allow_, &QPushButton::clicked, this, [this] { answer(true); });
    buttons->addWidget(deny_);
    buttons->addWidget(allow_);
    column->addLayout(buttons);

    // Answered elsewhere (the `netsetup` command) or given up by the save that asked: the question
    // is gone, and so is the alert.
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this] {
        if (netsetup::standin::read().value("proxyQuestion", false) != true)
            leave();
    });
    timer->start();
}

// Answers the question while it is still asked; an answer that came first (the `netsetup`
// command, or a save that gave up) stands.
void ProxyQuestionWindow::answer(bool allowed) {
    if (leaving_)
        return;
    try {
        netsetup::standin::update([allowed](json& state) {
            if (state.value("proxyQuestion", false) == true && state["proxyAllowed"].is_null())
                state["proxyAllowed"] = allowed;
        });
    } catch (const std::exception&) {
    }
    leave();
}

void ProxyQuestionWindow::leave() {
    leaving_ = true;
    QApplication::quit();
}

// Closed without a button (the window manager's close): no answer. The save that asked sees the
// question gone unanswered.
void ProxyQuestionWindow::closeEvent(QCloseEvent* event) {
    leave();
    QWidget::closeEvent(event);
}

void ProxyQuestionWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(false);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        answer(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProxyQuestionWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    publishControls();
}

void ProxyQuestionWindow::showEvent(QShowEvent* event) {
    // Near the top, over the right half of the screen: clear of the setup guide at the left.
    if (!placed_) {
        placed_ = true;
        if (auto* screen = QGuiApplication::primaryScreen()) {
            const auto area = screen->availableGeometry();
            move(area.left() + area.width() * 3 / 4 - width() / 2, area.top() + 80);
        }
    }
    QWidget::showEvent(event);
    publishControls();
}

void ProxyQuestionWindow::publishControls() {
    if (isVisible())
        controlhooks::publish(QStringLiteral("proxy-question"), {{QStringLiteral("allowButton"), allow_},
                                                                 {QStringLiteral("denyButton"), deny_}});
}
