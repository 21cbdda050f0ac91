#include "platform/netsetup/windows/SystemSettingsWindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/netsetup/StandInState.h"
#include "platform/netsetup/windows/ControlHooks.h"

using nlohmann::json;

namespace {

QLabel* text(const QString& content, QWidget* parent, int pixelSize = 13, bool bold = false,
             const char* color = "#1d1d1f") {
    auto* label = new QLabel(content, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    return label;
}

// The "#group" selector ties the style to this frame: QLabel derives from QFrame, so an unnamed
// rule would give the labels inside a border too.
QFrame* group(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("group"));
    frame->setStyleSheet(
        QStringLiteral("#group { background: white; border: 1px solid #e0e0e0; border-radius: 10px; }"));
    return frame;
}

} // namespace

SystemSettingsWindow::SystemSettingsWindow() {
    setWindowTitle(QStringLiteral("System Settings"));
    setFixedWidth(560);
    setStyleSheet(QStringLiteral("SystemSettingsWindow { background: #f5f5f7; }"));
    // A QWidget subclass doesn't paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("Login Items & Extensions"), this, 20, true));

    column->addWidget(text(QStringLiteral("Extensions (By App)"), this, 12, true, "#6e6e73"));
    auto* extensions = group(this);
    auto* extensionColumn = new QVBoxLayout(extensions);
    extensionColumn->setContentsMargins(14, 10, 14, 10);
    auto* row = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(text(QStringLiteral("Marrowind"), extensions, 13, true));
    names->addWidget(text(QStringLiteral("Network Extension"), extensions, 12, false, "#6e6e73"));
    row->addLayout(names, 1);
    allowSwitch_ = new QCheckBox(QStringLiteral("Allow"), extensions);
    allowSwitch_->setObjectName(QStringLiteral("allowSwitch"));
    // toggled also fires when code changes the box, not just on a click, which is why refresh()
    // blocks signals around setChecked.
    connect(allowSwitch_, &QCheckBox::toggled, this, [this](bool on) { allow(on); });
    row->addWidget(allowSwitch_);
    extensionColumn->addLayout(row);
    extensionNote_ = text({}, extensions, 12, false, "#6e6e73");
    extensionColumn->addWidget(extensionNote_);
    column->addWidget(extensions);

    column->addWidget(text(QStringLiteral("Network › VPN & Filters"), this, 12, true, "#6e6e73"));
    auto* network = group(this);
    auto* networkColumn = new QVBoxLayout(network);
    networkColumn->setContentsMargins(14, 10, 14, 10);
    networkColumn->setSpacing(8);
    proxyLine_ = text({}, network);
    tunnelLine_ = text({}, network);
    tunnelLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    networkColumn->addWidget(proxyLine_);
    networkColumn->addWidget(tunnelLine_);
    column->addWidget(network);
    column->addStretch();

    // The state file is replaced as a whole, so the folder is watched; the timer catches a tunnel
    // that ended, which changes no file.
    auto* watcher = new QFileSystemWatcher(this);
    watcher->addPath(QString::fromStdString(netsetup::standin::stateFolder().string()));
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });
    timer->start();
    // Fills the labels created empty above, before the window is first shown.
    refresh();
}

void SystemSettingsWindow::refresh() {
    const auto state = netsetup::standin::read();
    const auto extension = state.value("extension", "absent");
    {
        // Without the blocker, setChecked would run allow(), which writes the state and calls
        // refresh() again from inside this one.
        const QSignalBlocker quiet(allowSwitch_);
        allowSwitch_->setChecked(extension == "enabled");
    }
    // Only an extension that has asked (or was allowed before) can be allowed.
    allowSwitch_->setEnabled(extension != "absent");
    // "disabled" and "absent" share the last text; what tells them apart is the switch, which can
    // be used only for the former.
    if (extension == "enabled")
        extensionNote_->setText(
            QStringLiteral("Allowed: Marrowind can slow down and block simulator traffic."));
    else if (extension == "awaitingApproval")
        extensionNote_->setText(
            QStringLiteral("Marrowind wants to use a new network extension. Turn on Allow to let it."));
    else
        extensionNote_->setText(QStringLiteral("Not allowed."));

    // The state is const here, so [] can't add a missing key: read() has to supply
    // "configurations" and "tunnel".
    const auto& configurations = state["configurations"];
    // An open question goes before any stored configuration, and only the first configuration in
    // the list is looked at.
    if (state.value("proxyQuestion", false))
        proxyLine_->setText(QStringLiteral("Marrowind is asking to add a proxy configuration."));
    else if (!configurations.empty() && configurations[0].value("isEnabled", false))
        proxyLine_->setText(QStringLiteral("Marrowind proxy configuration: allowed and turned on."));
    else if (!configurations.empty())
        proxyLine_->setText(QStringLiteral("Marrowind proxy configuration: turned off."));
    else
        proxyLine_->setText(QStringLiteral("No proxy configuration of Marrowind yet."));

    const auto& tunnel = state["tunnel"];
    // A tunnel that died can leave "connected" behind, so its process is checked as well; a
    // missing pid counts as 0.
    const bool running = tunnel.value("state", "") == "connected" &&
                         netsetup::standin::isExtensionProcess(tunnel.value("pid", 0L));
    if (running) {
        const int port = tunnel.value("socksPort", 0);
        tunnelLine_->setText(QStringLiteral("Simulator traffic tunnel: running. Simulator apps reach it "
                                            "as a SOCKS5 proxy at 127.0.0.1:%1.")
                                 .arg(port));
    } else {
        // Port 0 means that no port is settled yet, so the text names none.
        const int port = netsetup::standin::socksPort(state);
        tunnelLine_->setText(
            port == 0 ? QStringLiteral("Simulator traffic tunnel: not running. It takes a free SOCKS5 port "
                                       "when it starts.")
                      : QStringLiteral("Simulator traffic tunnel: not running. When it runs, simulator "
                                       "apps reach it as a SOCKS5 proxy at 127.0.0.1:%1.")
                            .arg(port));
    }
    publishControls();
}

// The state is checked again inside the update, since it may have changed after the switch was
// drawn. Turning on moves "awaitingApproval" or "disabled" to "enabled" but leaves "absent" alone;
// turning off changes only "enabled", so a waiting request keeps waiting.
void SystemSettingsWindow::allow(bool on) {
    try {
        netsetup::standin::update([on](json& state) {
            const auto extension = state.value("extension", "absent");
            if (on && extension != "absent")
                state["extension"] = "enabled";
            else if (!on && extension == "enabled")
                state["extension"] = "disabled";
        });
    } catch (const std::exception&) {
    }
    // Runs after a failed write too, which puts the switch back to the stored state.
    refresh();
}

// The published positions are screen coordinates, so each move makes the last ones stale.
void SystemSettingsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    publishControls();
}

void SystemSettingsWindow::showEvent(QShowEvent* event) {
    // First shown on the right of the screen, clear of the setup guide, which stands at the left.
    if (!placed_) {
        // Placed once only: a window shown again stays where the user left it.
        placed_ = true;
        if (auto* screen = QGuiApplication::primaryScreen()) {
            const auto area = screen->availableGeometry();
            // With a free area of 1920 by 1040 at 0,0 and a window 560 by 400, right() is 1919, so
            // x is 1319 and y is 640 / 3 = 213. On a low screen the 40 pixel minimum takes over.
            move(area.right() - width() - 40, area.top() + std::max(40, (area.height() - height()) / 3));
        }
    }
    QWidget::showEvent(event);
    publishControls();
}

// The constructor's refresh() gets here before the window shows, when there is no position worth
// publishing.
void SystemSettingsWindow::publishControls() {
    if (isVisible())
        controlhooks::publish(QStringLiteral("system-settings"),
                              {{QStringLiteral("allowSwitch"), allowSwitch_}});
}
