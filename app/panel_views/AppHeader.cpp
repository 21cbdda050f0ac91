/*
 * Shows the current app's icon, name and status, with the name as a menu when there are several
 * apps to choose from. read() copies the selection into app_ and state_, draw() passes both to
 * drawing_, and drawContent() rebuilds the widgets from those copies, fetching just the icon
 * itself. The follower runs read() and draw() on changes, and refresh() runs the same pair by
 * hand. A choice in the menu goes to the selection and comes back to the header through the next
 * read().
 */
#include "app/panel_views/AppHeader.h"
#include "app/panel_views/PanelControls.h"

#include <sstream>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/tracking/DeviceHubSelection.h"

namespace PanelViews {

AppHeaderState buildAppHeader(const std::optional<SimulatorApp>& app, const std::vector<SimulatorApp>& apps,
                              const std::set<std::string>& runningAppIDs) {
    AppHeaderState state;
    state.showsIcon = app.has_value();
    state.title = app ? app->name : "No App";
    // A single app leaves nothing to choose. The menu does not depend on a current app: with none
    // selected and two listed, it appears under the title "No App".
    state.hasMenu = apps.size() >= 2;
    if (state.hasMenu)
        for (const auto& each : apps)
            state.menu.push_back(
                {each.name + (runningAppIDs.contains(each.id) ? " (running)" : ""), each.id});
    // Running wins over the version, and the version over the id: an app at 2.1 shows "Running"
    // while it runs and "Version 2.1" otherwise. Without an app the status stays empty and
    // drawContent() leaves the line out.
    if (app) {
        if (runningAppIDs.contains(app->id))
            state.status = "Running";
        else if (app->version)
            state.status = "Version " + *app->version;
        else
            state.status = app->id;
    }
    return state;
}

// A running app Demo with a menu gives "[icon] Demo ▾ / Running", followed by one indented line
// for each menu entry.
std::string dump(const AppHeaderState& state) {
    std::ostringstream out;
    out << (state.showsIcon ? "[icon] " : "") << state.title << (state.hasMenu ? " ▾" : "");
    if (state.status)
        out << " / " << *state.status;
    out << "\n";
    for (const auto& entry : state.menu)
        out << "  " << entry.title << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

namespace {

// Paints at twice the final size, so that the smooth scaling down to 30 also softens the clipped
// edge; the corner radius of 14 ends up as 7.
QPixmap roundedIcon(const QIcon& icon) {
    QPixmap pixmap(60, 60);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 60, 60), 14, 14);
    painter.setClipPath(clip);
    icon.paint(&painter, QRect(0, 0, 60, 60));
    // The painter has to finish with the pixmap before the scaled copy is taken from it.
    painter.end();
    return pixmap.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

AppHeader::AppHeader(DeviceHubSelection& selection, SimulatorApps& simulators, QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , simulators_(simulators)
    , layout_(new QHBoxLayout(this)) {
    setObjectName("appHeader");
    layout_->setContentsMargins(0, 0, 0, 0);
    // Everything the header shows is read inside the follower, so it redraws whenever any of it
    // changes: the app, the simulator's apps, their running state.
    follower_.follow([this] { read(); }, [this] { draw(); });
}

AppHeader::~AppHeader() = default;

void AppHeader::choose(const std::string& appID) {
    // The id is looked up among the apps listed now, so a menu entry whose app has gone since it
    // was drawn does nothing.
    for (const auto& app : selection_.selectedSimulatorApps())
        if (app.id == appID) {
            selection_.selectApp(app);
            return;
        }
}

void AppHeader::refresh() {
    read();
    draw();
}

void AppHeader::read() {
    // app_ is set first and the state is built from it, so the icon and the title belong to the
    // same reading.
    app_ = selection_.selectedApp();
    state_ = buildAppHeader(app_, selection_.selectedSimulatorApps(), selection_.runningAppIDs());
}

void AppHeader::draw() {
    // The state tells whether there is an icon but not whose it is. Two running apps with the same
    // name can give equal states, so the app goes along to tell them apart.
    drawing_.show({state_, app_});
}

void AppHeader::drawContent() {
    const auto& app = app_;
    retireContent(layout_, content_);
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(16, 12, 16, 10);
    row->setSpacing(10);
    // read() derives showsIcon from the same app, so the two tests agree; the second one guards
    // the dereference below.
    if (state_.showsIcon && app) {
        auto* icon = new QLabel(content_);
        icon->setObjectName("appIcon");
        icon->setFixedSize(30, 30);
        icon->setPixmap(roundedIcon(simulators_.icon(*app)));
        row->addWidget(icon);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    if (state_.hasMenu) {
        auto* button = new QPushButton(QString::fromStdString(state_.title + "  ⌄"), content_);
        button->setObjectName("appMenu");
        button->setFlat(true);
        button->setFont(titleFont);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The title text carries its own arrow, so the style's menu indicator is hidden.
        button->setStyleSheet("QPushButton { text-align: left; padding: 0; border: none; }"
                              " QPushButton::menu-indicator { image: none; width: 0; }");
        // setMenu() does not take ownership; the button as parent deletes the menu with itself.
        auto* menu = new QMenu(button);
        // Each closure holds its own copy of the id, because a later read() replaces the entries
        // in state_.
        for (const auto& entry : state_.menu)
            menu->addAction(QString::fromStdString(entry.title), this,
                            [this, id = entry.appID] { choose(id); });
        button->setMenu(menu);
        texts->addWidget(button, 0, Qt::AlignLeft);
    } else {
        auto* title = new QLabel(content_);
        title->setObjectName("appTitle");
        // App names are data: plain text keeps the label from rendering one that looks like
        // markup.
        title->setTextFormat(Qt::PlainText);
        title->setFont(titleFont);
        // Measured with the font the label uses, so that the cut at 220 pixels fits what is drawn.
        title->setText(
            QFontMetrics(titleFont).elidedText(QString::fromStdString(state_.title), Qt::ElideRight, 220));
        texts->addWidget(title);
    }
    if (state_.status) {
        auto* status = new QLabel(content_);
        status->setObjectName("appStatus");
        status->setTextFormat(Qt::PlainText);
        QFont statusFont = font();
        statusFont.setPixelSize(11);
        status->setFont(statusFont);
        status->setText(
            QFontMetrics(statusFont).elidedText(QString::fromStdString(*state_.status), Qt::ElideRight, 220));
        status->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(status);
    }
    row->addLayout(texts);
    // The stretch takes the spare width and keeps the icon and texts at the leading edge.
    row->addStretch(1);
}
