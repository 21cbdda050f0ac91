/*
 * Shows an app's permission states as rows of grant, revoke and reset buttons and keeps them
 * current by polling. show() stores the app and simulator, replaces the poll when their key
 * changes, and refreshes. The poll loads into the shared Permissions model, and the section's
 * subscription to that model leads back to refresh(), which builds a fresh state and passes it to
 * drawing_. Clicks go to the model through apply(), so the buttons do not change their own look.
 */
#include "app/panel_views/PermissionsSection.h"

#include <sstream>

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "platform/symbols/SymbolIcons.h"

namespace PanelViews {

namespace {

std::string actionSymbol(PermissionAction action) {
    switch (action) {
    case PermissionAction::grant:
        return "checkmark.circle";
    case PermissionAction::revoke:
        return "xmark.circle";
    case PermissionAction::reset:
        return "arrow.counterclockwise.circle";
    }
    return {};
}

} // namespace

const std::vector<PermissionService>& commonPermissionServices() {
    static const std::vector<PermissionService> services = {
        PermissionService::notifications, PermissionService::camera, PermissionService::photos,
        PermissionService::location, PermissionService::contacts};
    return services;
}

std::string permissionActionWord(PermissionAction action) {
    switch (action) {
    case PermissionAction::grant:
        return "Grant";
    case PermissionAction::revoke:
        return "Revoke";
    case PermissionAction::reset:
        return "Reset";
    }
    return {};
}

// Asks the state callback once for each listed service. An empty answer marks none of the three
// buttons, because an empty optional compares unequal to every action.
PermissionsSectionState
buildPermissionsSection(const SimulatorApp& app, const std::optional<std::string>& udid,
                        const std::function<std::optional<PermissionAction>(PermissionService)>& state,
                        bool showsAll, bool isWorking) {
    PermissionsSectionState section;
    for (const auto action : permissions::allActions())
        section.bulkItems.emplace_back(permissionActionWord(action) + " All", action);
    const auto& services = showsAll ? permissions::allServices() : commonPermissionServices();
    for (const auto service : services) {
        PermissionRowState row{service, permissions::symbol(service), permissions::title(service), {}};
        const auto current = state(service);
        for (const auto action : permissions::allActions()) {
            // For a granted service the grant button starts as "checkmark.circle" and becomes
            // "checkmark.circle.fill" below, while the other two keep their outlines.
            PermissionButtonState button{action, actionSymbol(action), current == action, {}};
            if (button.isCurrent)
                button.symbol += ".fill";
            button.hint = permissionActionWord(action) + " " + row.title;
            if (service == PermissionService::notifications)
                button.hint += " (restarts the simulator)";
            row.buttons.push_back(std::move(button));
        }
        section.rows.push_back(std::move(row));
    }
    section.toggleTitle =
        showsAll ? "Show Fewer" : "Show All " + std::to_string(permissions::allServices().size());
    section.isEnabled = !isWorking;
    // Built in the same way as in show() and PermissionPoll, with a missing udid passed as an
    // empty string, so that the keys can be compared.
    section.taskKey = Permissions::stateKey(udid.value_or(""), app.id);
    return section;
}

std::string dump(const PermissionsSectionState& state) {
    std::ostringstream out;
    out << state.bulkTitle << " / " << state.bulkSubtitle << " [" << state.bulkValue << ":";
    for (const auto& [title, action] : state.bulkItems)
        out << " " << title;
    out << "]" << (state.isEnabled ? "" : " [off]") << "\n";
    for (const auto& row : state.rows) {
        out << "  " << row.title << ":";
        for (const auto& button : row.buttons)
            out << " " << button.symbol;
        out << "\n";
    }
    out << "  " << state.toggleTitle << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

// Members are initialised in declaration order, so key_ reads the stored app_ and udid_ rather
// than the moved-from parameters. owner_ is declared last: it is ready when the body starts the
// loop, and it is destroyed before the members the loop uses.
PermissionPoll::PermissionPoll(Permissions& permissions, SimulatorApp app, std::optional<std::string> udid,
                               tasks::Clock& clock)
    : permissions_(permissions)
    , app_(std::move(app))
    , udid_(std::move(udid))
    , clock_(clock)
    , key_(Permissions::stateKey(udid_.value_or(""), app_.id)) {
    owner_.hold(loop());
}

// Reads before it sleeps, so the first states do not wait for an interval, and a new read starts
// only after the previous one has ended. A read of 0.5 s puts 2.5 s between two starts. The loop
// has no exit of its own; it ends with owner_.
tasks::Task<> PermissionPoll::loop() {
    for (;;) {
        co_await owner_.guard(permissions_.load(app_, udid_));
        co_await owner_.sleep(clock_, interval);
    }
}

namespace {

QColor actionColour(PermissionAction action) {
    switch (action) {
    case PermissionAction::grant:
        return QColor(52, 199, 89);
    case PermissionAction::revoke:
        return QColor(255, 59, 48);
    case PermissionAction::reset:
        return QColor(0, 122, 255);
    }
    return {};
}

// One action button of a service row: the outline symbol in grey, or the filled one in the
// action's colour when it is the service's current state.
class PermissionButton final : public QAbstractButton {
public:
    PermissionButton(const PermissionButtonState& state, QWidget* parent)
        : QAbstractButton(parent)
        , state_(state) {
        setFixedSize(22, 22);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QString::fromStdString(state.symbol));
    }

protected:
    // The 15-pixel symbol is centred in the 22-pixel button: (22 - 15) / 2 = 3.5. The disabled
    // look has to be painted here because QAbstractButton draws nothing itself.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.5);
        QColor colour = actionColour(state_.action);
        if (!state_.isCurrent) {
            colour = palette().color(QPalette::PlaceholderText);
            colour.setAlphaF(0.7);
        }
        painter.drawImage(QRectF(3.5, 3.5, 15, 15), symbols::symbolImage(state_.symbol, colour, 30));
    }

private:
    PermissionButtonState state_;
};

} // namespace

PermissionsSection::PermissionsSection(Permissions& permissions, tasks::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , permissions_(permissions)
    , clock_(clock)
    , layout_(new QVBoxLayout(this)) {
    setObjectName("permissionsSection");
    layout_->setContentsMargins(0, 0, 0, 0);
    // Assigned in the body, when owner_ is already constructed although it is declared last.
    // Changes that arrive before the first show() are ignored by refresh().
    subscription_ = permissions_.subscribe(owner_.guarded([this] { refresh(); }));
}

PermissionsSection::~PermissionsSection() = default;

void PermissionsSection::show(const SimulatorApp& app, const std::optional<std::string>& udid) {
    // Compared before app_ is overwritten. The expanded list survives a change of simulator but
    // closes for a different app.
    const bool sameApp = app_ && app_->id == app.id;
    app_ = app;
    udid_ = udid;
    if (!sameApp)
        showsAll_ = false;
    const auto key = Permissions::stateKey(udid.value_or(""), app.id);
    // poll_ is also null after stop(), so showing the same key again restarts the reading.
    if (!poll_ || poll_->key() != key) {
        // The old poll goes first, so its pending sleep ends before the new one reads.
        poll_.reset();
        poll_ = std::make_unique<PermissionPoll>(permissions_, app, udid, clock_);
    }
    refresh();
}

void PermissionsSection::toggleShowsAll() {
    showsAll_ = !showsAll_;
    refresh();
}

// An empty service means every service, as the bulk menu sends it. Requests are dropped, not
// queued, while a change is running. The simulator is not passed on: the model gets the action,
// the service and the app.
void PermissionsSection::apply(PermissionAction action, std::optional<PermissionService> service) {
    if (!app_ || permissions_.isWorking())
        return;
    permissions_.apply(action, service, *app_);
}

void PermissionsSection::refresh() {
    if (!app_)
        return;
    const auto app = *app_;
    const auto udid = udid_;
    // The lambda captures locals by reference, which holds because the builder calls it before
    // returning and does not keep it. state_ has to be assigned before drawing_.show(), since
    // drawContent reads state_ and takes no argument.
    state_ = buildPermissionsSection(
        app, udid, [&](PermissionService service) { return permissions_.state(service, app, udid); },
        showsAll_, permissions_.isWorking());
    drawing_.show(state_);
}

void PermissionsSection::drawContent() {
    retireContent(layout_, content_);
    auto* group = new SettingsGroup(this);
    content_ = group;
    group->setObjectName("permissions");
    layout_->addWidget(group);

    auto* bulk = new ValueMenu(state_.bulkValue);
    bulk->setObjectName("bulkMenu");
    for (const auto& [title, action] : state_.bulkItems)
        bulk->itemMenu()->addAction(QString::fromStdString(title), this,
                                    [this, action] { apply(action, std::nullopt); });
    group->add(new SettingsRow(state_.bulkSymbol, state_.bulkTitle, state_.bulkSubtitle, false, bulk));

    for (const auto& row : state_.rows) {
        auto* buttons = new QWidget;
        auto* line = new QHBoxLayout(buttons);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        for (const auto& button : row.buttons) {
            auto* widget = new PermissionButton(button, buttons);
            // The action and service are copied into the lambda because button and row refer into
            // state_, which a later refresh() replaces.
            connect(widget, &QAbstractButton::clicked, this,
                    [this, action = button.action, service = row.service] { apply(action, service); });
            HoverHint::attach(widget, button.hint, HintAlignment::center, HoverHint::Placement::leading);
            line->addWidget(widget);
        }
        auto* settingsRow = new SettingsRow(row.symbol, row.title, std::nullopt, false, buttons);
        settingsRow->setObjectName(QString::fromStdString(permissions::rawValue(row.service)));
        group->add(settingsRow);
    }
    auto* toggle = new RowButton(new SettingsRow(std::nullopt, state_.toggleTitle, std::nullopt, true), true,
                                 [this] { toggleShowsAll(); });
    toggle->setObjectName("showAll");
    group->add(toggle);
    // Qt passes the disabled state down to the children, so this one call also blocks the bulk
    // menu and the toggle, and makes PermissionButton paint at half opacity.
    group->setEnabled(state_.isEnabled);
}
