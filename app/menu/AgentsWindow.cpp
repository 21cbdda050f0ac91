/*
 * Builds the view of the "AI Agents" window and keeps it in step with an MCPServer. The
 * constructor makes the controls and connects them, then subscribes to the server and draws the
 * first state. The switch writes to the server, and the server's change notices come back through
 * refresh(), which redraws the switch and the status line. The chosen client is kept in client_
 * and decides the hint, the snippet and the button texts through setClient(). The two policy
 * pickers go around the server and read and write their values through AgentsSetup.
 */
#include "app/menu/AgentsWindow.h"

#include <cmath>

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/menu/MenuIcons.h"
#include "app/menu/SwitchToggle.h"
#include "app/tracking/ui/ContentSizedWindow.h"
#include "app/tracking/ui/ShowInFront.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

// The two arrays run in parallel: a picker's row number is the index into both, so row 2 shows
// "Don’t Allow" and stores "off". A new policy needs an entry at the same place in each, and the
// loop bound in policyIndex() and the clamp in makePicker must grow with them. Renaming a raw word
// makes values stored earlier unknown, and they then read as "ask".
const char* const policyRaw[] = {"ask", "allow", "off"};
const char* const policyTitles[] = {"Ask First", "Always Allow", "Don’t Allow"};

// Text that matches no entry gives 0, so an unknown stored value is shown as "Ask First". The
// entry that asks must therefore stay first. For example "off" gives 2 and "sometimes" gives 0.
int policyIndex(const std::string& raw) {
    for (int i = 0; i < 3; ++i)
        if (raw == policyRaw[i])
            return i;
    return 0;
}

// The header's icon: "sparkles" at 22 points in white, centred on a 42-point rounded square (radius
// 10) filled with a gradient of the system purple, drawn at the screen's pixel ratio.
QPixmap headerIcon(qreal pixelRatio) {
    constexpr qreal side = 42;
    // The bitmap is sized in device pixels, 84 by 84 at a ratio of 2. Once the ratio is set on it,
    // the painter works in points, so the drawing below uses 0 to 42 at any ratio.
    QPixmap pixmap(QSize(side, side) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    // A new pixmap has undefined contents, and the area outside the rounded corners is never
    // painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor purple = MenuIcons::systemColor(TileColor::purple);
    QLinearGradient gradient(0, 0, 0, side);
    gradient.setColorAt(0, purple.lighter(115));
    gradient.setColorAt(1, purple);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, side, side), 10, 10);
    constexpr qreal glyph = 22;
    // The symbol is rendered at device resolution and rounded up, so it is scaled down rather than
    // up when drawn: a ratio of 1.25 gives 27.5, hence 28 pixels. It lands at (42 - 22) / 2 = 10
    // points from the left and top.
    const QImage symbol =
        symbols::symbolImage("sparkles", Qt::white, static_cast<int>(std::ceil(glyph * pixelRatio)));
    // Without the symbol the plain purple tile is still a usable icon.
    if (!symbol.isNull())
        painter.drawImage(QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph), symbol);
    return pixmap;
}

// Help and status texts in the palette's secondary text colour.
void secondaryText(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// A problem names the socket's path, which may be long: it may wrap after any folder, and inside
// a folder name too long for a line (a label wraps only where a line may break).
QString wrappable(const QString& text) {
    // Counts the characters since the last space or break. A folder name of 50 letters gets a
    // break after its 24th and 48th letter.
    constexpr int longestRun = 24;
    // A zero-width space lets the line break without showing anything. It stays in the label's
    // text, so text read back from the label differs from what was passed in.
    const QChar mayBreak(0x200B);
    QString result;
    int run = 0;
    for (const QChar c : text) {
        result += c;
        if (c.isSpace()) {
            // A high surrogate is neither counted nor followed by a break. The pair therefore
            // counts once, at its second half, and is never split by the inserted character.
            run = 0;
        } else if (c == QLatin1Char('/') || (!c.isHighSurrogate() && ++run >= longestRun)) {
            result += mayBreak;
            run = 0;
        }
    }
    return result;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    secondaryText(label);
    return label;
}

} // namespace

// The view keeps a reference to `server`, which must outlive the window.
QWidget* AgentsWindow::makeWindow(MCPServer& server) {
    auto* window = makeContentSizedWindow(QStringLiteral("AI Agents"), Qt::Window,
                                          [&server] { return new AgentsWindow(server); });
    // Without this, closing the window while no other is visible could end the whole application.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    return window;
}

void AgentsWindow::show() {
    // Made once and kept for the run.
    static QWidget* window = makeWindow(MCPServer::shared());
    showInFront(*window);
}

AgentsWindow::AgentsWindow(MCPServer& server, QWidget* parent)
    : QWidget(parent)
    , server_(server) {
    // With the width fixed, the wrapped labels decide the height, which is what changes when their
    // texts do.
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel;
    icon->setObjectName("agentsIcon");
    icon->setPixmap(headerIcon(devicePixelRatioF()));
    icon->setFixedSize(42, 42);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(3);
    toggle_ = new SwitchToggle(QStringLiteral("Allow AI agents to use Marrowind"));
    QFont headline = toggle_->font();
    headline.setWeight(QFont::DemiBold);
    toggle_->setFont(headline);
    status_ = new QLabel;
    status_->setWordWrap(true);
    secondaryText(status_);
    titleColumn->addWidget(toggle_, 0, Qt::AlignLeft);
    titleColumn->addWidget(status_);
    header->addLayout(titleColumn, 1);
    column->addLayout(header);

    auto* box = new QGroupBox;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setSpacing(8);
    boxColumn->setContentsMargins(6, 6, 6, 6);
    // Adds its row to the box as well as returning the picker, so the order of the calls is the
    // order on screen. `devices` chooses which of the two policies is read and written. The slot
    // copies it because it runs long after this lambda has returned.
    auto makePicker = [&](const QString& title, bool devices) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(title), 1);
        auto* picker = new QComboBox;
        for (const auto* text : policyTitles)
            picker->addItem(QString::fromUtf8(text));
        picker->setCurrentIndex(policyIndex(AgentsSetup::storedPolicy(devices)));
        // Stored only when the user picks: opening the window writes nothing.
        connect(picker, &QComboBox::activated, this, [devices](int index) {
            AgentsSetup::storePolicy(devices, policyRaw[std::clamp(index, 0, 2)]);
        });
        row->addWidget(picker);
        boxColumn->addLayout(row);
        return picker;
    };
    destructive_ = makePicker(QStringLiteral("Changing or deleting data"), false);
    boxColumn->addWidget(caption(QStringLiteral(
        "Restoring snapshots, erasing app data, deleting keychain items, and uninstalling apps.")));
    boxColumn->addSpacing(2);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    boxColumn->addWidget(divider);
    boxColumn->addSpacing(2);
    devices_ = makePicker(QStringLiteral("Connected iPhones and iPads"), true);
    boxColumn->addWidget(caption(QStringLiteral(
        "Screenshots, recordings, and opening links on a real device. Simulators need no confirmation.")));
    column->addWidget(box);

    auto* setup = new QVBoxLayout;
    setup->setSpacing(10);
    auto* addTitle = new QLabel(QStringLiteral("Add to Your Agent"));
    addTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    setup->addWidget(addTitle);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    clients_ = new QButtonGroup(this);
    // A button's id is its index in allClients. setClient() finds the button by that id, and the
    // idClicked slot turns the id back into a client.
    for (std::size_t i = 0; i < AgentsSetup::allClients.size(); ++i) {
        auto* button =
            new QPushButton(QString::fromStdString(AgentsSetup::rawValue(AgentsSetup::allClients[i])));
        button->setCheckable(true);
        clients_->addButton(button, static_cast<int>(i));
        segments->addWidget(button);
    }
    setup->addLayout(segments);
    hint_ = new QLabel;
    hint_->setWordWrap(true);
    secondaryText(hint_);
    setup->addWidget(hint_);
    snippet_ = new QLabel;
    snippet_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    snippet_->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(10);
    snippet_->setFont(mono);
    snippet_->setStyleSheet(QStringLiteral("background: rgba(0,0,0,13); border-radius: 8px; padding: 10px;"));
    setup->addWidget(snippet_);
    auto* buttons = new QHBoxLayout;
    addToCursor_ = new QPushButton(QStringLiteral("Add to Cursor"));
    copy_ = new QPushButton;
    copy_->setMinimumWidth(150);
    buttons->addWidget(addToCursor_);
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    setup->addLayout(buttons);
    column->addLayout(setup);
    column->addWidget(caption(QStringLiteral("Agents can list devices and apps, take screenshots and "
                                             "recordings, change permissions, appearance, language, "
                                             "and the status bar, open links, send pushes, launch and "
                                             "install apps, and work with App Data Snapshots, "
                                             "network conditions, and blocked hosts. Everything stays on "
                                             "this Mac, and each action shows a notice.")));

    // The switch only asks the server. The subscription to isEnabled() draws the resulting state
    // through refresh().
    connect(toggle_, &SwitchToggle::clicked, this, [this](bool on) { server_.setEnabled(on); });
    connect(clients_, &QButtonGroup::idClicked, this,
            [this](int id) { setClient(AgentsSetup::allClients[static_cast<std::size_t>(id)]); });
    connect(copy_, &QPushButton::clicked, this, [this] { copySetup(); });
    connect(addToCursor_, &QPushButton::clicked, this, [this] {
        // The link is built at the click from the current client_. setClient() hides this button
        // for a client without a link, so the early return is a second guard.
        const auto link = AgentsSetup::installLink(client_, command(), AgentsSetup::serverName);
        if (!link)
            return;
        // Access is turned on before the link is opened, so an agent tool that reacts at once
        // finds it allowed.
        if (!server_.isEnabled().get())
            server_.setEnabled(true);
        QDesktopServices::openUrl(QUrl(QString::fromStdString(*link)));
    });
    // These calls come last because setClient() and refresh() use the control pointers, which have
    // no value until the code above has assigned them. refresh() draws the first state without
    // relying on a notice from the server.
    observe();
    setClient(AgentsSetup::Client::claudeCode);
    refresh();
}

// The snippet and the install link both take the path from here, so they name the same executable.
std::string AgentsWindow::command() const {
    return MCPServer::bridgeToolURL().string();
}

// Checking a button from code does not emit idClicked, so this does not call itself again. Setting
// the copy button's text and icon also ends a "Copied" state left by the previous client.
void AgentsWindow::setClient(AgentsSetup::Client client) {
    client_ = client;
    for (std::size_t i = 0; i < AgentsSetup::allClients.size(); ++i)
        clients_->button(static_cast<int>(i))->setChecked(AgentsSetup::allClients[i] == client);
    hint_->setText(QString::fromStdString(AgentsSetup::hint(client)));
    snippet_->setText(
        QString::fromStdString(AgentsSetup::snippet(client, command(), AgentsSetup::serverName)));
    // Visibility depends on whether a link exists, not on a particular client, so a client that
    // gains one gets the button without a change here.
    addToCursor_->setVisible(
        AgentsSetup::installLink(client, command(), AgentsSetup::serverName).has_value());
    copy_->setText(QString::fromStdString(AgentsSetup::copyTitle(client)));
    copy_->setIcon(symbols::symbolIcon("doc.on.doc"));
}

// The snippet is built anew from client_ instead of being read from the label.
void AgentsWindow::copySetup() {
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(AgentsSetup::snippet(client_, command(), AgentsSetup::serverName)));
    if (!server_.isEnabled().get())
        server_.setEnabled(true);
    copy_->setText(QStringLiteral("Copied"));
    copy_->setIcon(symbols::symbolIcon("checkmark"));
    // Every click starts its own reset; the earliest one ends the "Copied" state.
    QTimer::singleShot(2000, this, [this] {
        // Uses client_ as it is when the timer fires, so switching clients within the two seconds
        // still gives the right title. With `this` as its context, the timer does nothing once the
        // view is gone.
        copy_->setText(QString::fromStdString(AgentsSetup::copyTitle(client_)));
        copy_->setIcon(symbols::symbolIcon("doc.on.doc"));
    });
}

// These four values are exactly the ones refresh() reads. A further value used there needs a
// subscription here, or the status line goes stale.
void AgentsWindow::observe() {
    auto redraw = [this] { refresh(); };
    subscriptions_.push_back(server_.isEnabled().subscribe(redraw));
    subscriptions_.push_back(server_.isServedElsewhere().subscribe(redraw));
    subscriptions_.push_back(server_.connectionCount().subscribe(redraw));
    subscriptions_.push_back(server_.problem().subscribe(redraw));
}

void AgentsWindow::refresh() {
    toggle_->setChecked(server_.isEnabled().get());
    auto status = QString::fromStdString(
        AgentsSetup::statusText(server_.isEnabled().get(), server_.isServedElsewhere().get(),
                                server_.connectionCount().get(), server_.problem().get()));
    status_->setText(wrappable(status));
}
