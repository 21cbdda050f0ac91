/*
 * Runs the two simulator action windows: a controller per kind keeps the state, and a view draws
 * it. Edits go from the widgets into the state, whose subscriptions call refresh(); that builds a
 * new view model and updates the widgets from it. The preset name is the exception: it lives in
 * the view, is not observed, and needs a refresh() by hand after each change. Sending, saving and
 * loading are handed to ActionComposer, while the buttons of the preset and recent rows call the
 * action model directly, except Edit.
 */
#include "app/push/ui/ActionWindows.h"

#include <tuple>
#include <utility>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/push/PushTemplates.h"
#include "app/push/ui/PushWidgets.h"
#include "app/tracking/DeviceHubTracker.h"
#include "app/tracking/ui/ContentSizedWindow.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

// Neither pointer is owned here: whoever passes them to setModels() must keep the models alive
// while a window uses them. Null selects the shared model.
SimulatorApps* appsModel = nullptr;
SimulatorActions* actionsModel = nullptr;
std::function<std::optional<std::string>()> targetProvider;

SimulatorApps& apps() {
    return appsModel ? *appsModel : SimulatorApps::shared();
}

SimulatorActions& actions() {
    return actionsModel ? *actionsModel : SimulatorActions::shared();
}

// A provider that is set has the last word: when it returns nothing, the tracker is not asked
// instead.
std::optional<std::string> targetUDID() {
    if (targetProvider)
        return targetProvider();
    return DeviceHubTracker::shared().currentUDID();
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

// Allocated and never deleted, so no destructor of the controller runs during the program's static
// teardown, when the Qt application may already be gone.
ActionWindows& ActionWindows::deepLink() {
    static auto* controller = new ActionWindows(ActionWindowKind::deepLink);
    return *controller;
}

ActionWindows& ActionWindows::push() {
    static auto* controller = new ActionWindows(ActionWindowKind::push);
    return *controller;
}

// Deleting a window clears its QPointer, which is how the next show() knows to build another; for
// a window not yet made the delete does nothing. The state belongs to the controller and survives,
// so URL and payload stay, but the preset name goes with the view.
void ActionWindows::setModels(SimulatorApps* appList, SimulatorActions* actionModel) {
    appsModel = appList;
    actionsModel = actionModel;
    // A view keeps the models it was made with: windows made before are made again on the next
    // show(), with these.
    for (auto* controller : {&deepLink(), &push()})
        delete controller->window_.data();
}

void ActionWindows::setTargetProvider(std::function<std::optional<std::string>()> provider) {
    targetProvider = std::move(provider);
}

// The target is written to the state before the window is made, so a new view finds its simulator
// already chosen, and an existing one redraws through its subscriptions. With installs on A and B,
// a target of B gives B, while a target of C, or none, gives A. An app without installs leaves the
// simulator empty.
void ActionWindows::show(const SimulatorApp& app, const std::optional<std::string>& onUDID) {
    state_.appID.set(app.id);
    // A given onUDID replaces the focused simulator altogether: if the app is not installed there,
    // the first install is taken without trying the focused one.
    const auto target = onUDID ? onUDID : targetUDID();
    std::optional<std::string> udid;
    for (const auto& install : app.installs)
        if (target && install.udid == *target) {
            udid = install.udid;
            break;
        }
    if (!udid && !app.installs.empty())
        udid = app.installs.front().udid;
    state_.udid.set(udid);
    // Null on the first show and after setModels() has deleted the window. The factory lambda may
    // hold `this` because controllers are never destroyed.
    if (!window_) {
        const QString title = kind_ == ActionWindowKind::push ? "Send Push Notification" : "Open URL";
        window_ =
            makeContentSizedWindow(title,
                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint,
                                   [this] { return new ActionWindowView(kind_, state_, apps(), actions()); });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Builds the widgets first, then subscribes, then draws once. The composer differs by kind: url_
// exists only for deep links, and payload_ with its validation labels only for pushes, so
// refresh() checks these pointers before using them.
ActionWindowView::ActionWindowView(ActionWindowKind kind, ActionWindowState& state, SimulatorApps& appList,
                                   SimulatorActions& actionModel, QWidget* parent)
    : QWidget(parent)
    , kind_(kind)
    , state_(state)
    , apps_(appList)
    , actions_(actionModel) {
    setFixedWidth(540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);

    // The target row.
    auto* target = new QHBoxLayout();
    target->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedSize(28, 28);
    target->addWidget(icon_);
    target->addWidget(new QLabel("App", this));
    appPicker_ = new QComboBox(this);
    appPicker_->setMinimumWidth(170);
    target->addWidget(appPicker_);
    target->addWidget(new QLabel("on", this));
    simulatorPicker_ = new QComboBox(this);
    simulatorPicker_->setMinimumWidth(150);
    target->addWidget(simulatorPicker_);
    target->addStretch(1);
    layout->addLayout(target);
    // activated comes only from a choice by the user, so filling the pickers in refresh() does not
    // write back into the state.
    connect(appPicker_, &QComboBox::activated, this, [this](int index) {
        ActionScaffold::pickApp(state_, appPicker_->itemData(index).toString().toStdString(),
                                apps_.apps.get());
    });
    connect(simulatorPicker_, &QComboBox::activated, this, [this](int index) {
        state_.udid.set(simulatorPicker_->itemData(index).toString().toStdString());
    });

    // The composer.
    auto* composer = new QVBoxLayout();
    composer->setSpacing(8);
    if (kind_ == ActionWindowKind::deepLink) {
        auto* field = new QHBoxLayout();
        field->addWidget(new QLabel("URL", this));
        url_ = new QLineEdit(this);
        url_->setPlaceholderText(text(std::string(exampleOrderLink) + " or " + exampleUniversalLink));
        url_->setFont(pushui::monospaced());
        field->addWidget(url_, 1);
        composer->addLayout(field);
        auto* help = pushui::secondaryLabel(deepLinkHelp, "caption", this);
        help->setWordWrap(true);
        composer->addWidget(help);
        // textEdited is not sent for setText(), so refresh() can fill the field without a loop.
        connect(url_, &QLineEdit::textEdited, this,
                [this](const QString& value) { state_.url.set(value.toStdString()); });
        // Return does not pass through the send button and so ignores its disabled look; send()
        // checks sendEnabled itself.
        connect(url_, &QLineEdit::returnPressed, this, [this] { send(); });
    } else {
        auto* header = new QHBoxLayout();
        auto* title = new QLabel("Payload", this);
        title->setFont(pushui::font("headline"));
        header->addWidget(title);
        header->addStretch(1);
        auto* templates = new QToolButton(this);
        templates->setText("Templates");
        templates->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(templates);
        // A template is written to the state only; refresh() then carries it into the editor. Each
        // action keeps its own copy of the payload.
        for (const auto& entry : pushTemplates())
            menu->addAction(text(entry.name), this,
                            [this, payload = entry.payload] { state_.payload.set(payload); });
        templates->setMenu(menu);
        header->addWidget(templates);
        composer->addLayout(header);
        payload_ = pushui::payloadEditor(170, this);
        composer->addWidget(payload_);
        // Unlike textEdited, textChanged is also sent when code replaces the text, which is why
        // refresh() blocks the editor's signals while doing so.
        connect(payload_, &QPlainTextEdit::textChanged, this,
                [this] { state_.payload.set(payload_->toPlainText().toStdString()); });
        auto* validation = new QHBoxLayout();
        validation->setSpacing(4);
        validationSymbol_ = new QLabel(this);
        validationText_ = new QLabel(this);
        validationText_->setFont(pushui::font("caption"));
        validation->addWidget(validationSymbol_);
        validation->addWidget(validationText_, 1);
        composer->addLayout(validation);
    }
    // The send row.
    auto* sendRow = new QHBoxLayout();
    sendRow->setSpacing(8);
    presetField_ = new QLineEdit(this);
    presetField_->setPlaceholderText("Preset name");
    presetField_->setFixedWidth(170);
    saveButton_ = new QPushButton("Save Preset", this);
    sendButton_ = new QPushButton(symbols::symbolIcon(kind_ == ActionWindowKind::push ? "bell.badge" : "link",
                                                      palette().color(QPalette::ButtonText), 32),
                                  kind_ == ActionWindowKind::push ? "Send Push" : "Open URL", this);
    sendButton_->setDefault(true);
    sendRow->addWidget(presetField_);
    sendRow->addWidget(saveButton_);
    sendRow->addStretch(1);
    sendRow->addWidget(sendButton_);
    composer->addLayout(sendRow);
    layout->addLayout(composer);
    // Since presetName_ is no observable, nothing else would update the buttons that depend on it.
    connect(presetField_, &QLineEdit::textEdited, this, [this](const QString& value) {
        presetName_ = value.toStdString();
        refresh();
    });
    connect(saveButton_, &QPushButton::clicked, this, [this] { savePreset(); });
    connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });

    lists_ = new QWidget(this);
    listsLayout_ = new QVBoxLayout(lists_);
    listsLayout_->setContentsMargins(0, 0, 0, 0);
    listsLayout_->setSpacing(18);
    layout->addWidget(lists_);

    // Subscribed only now that the widgets exist, since refresh() uses most of them without a null
    // check. The handles are kept in subscriptions_ with the view.
    const auto watch = [this](const auto& observable) {
        subscriptions_.push_back(observable.subscribe([this] { refresh(); }));
    };
    watch(state_.appID);
    watch(state_.udid);
    watch(state_.url);
    watch(state_.payload);
    watch(apps_.apps);
    watch(actions_.presets);
    watch(actions_.history);
    // Setting the simulator may already draw through the subscription above; the refresh() below
    // still covers a simulator that was set beforehand or one that stays empty.
    if (!state_.udid.get())
        state_.udid.set(
            ActionScaffold::firstInstallUDID(ActionScaffold::currentApp(state_, apps_.apps.get())));
    refresh();
}

void ActionWindowView::setPresetName(const std::string& name) {
    presetName_ = name;
    refresh();
}

// Goes by the model of the last refresh(), so the button, the Return key and direct callers all
// meet the same condition. Only a push passes the preset name along.
void ActionWindowView::send() {
    if (!model_.sendEnabled)
        return;
    if (kind_ == ActionWindowKind::push)
        ActionComposer::send(state_, apps_.apps.get(), actions_, presetName_);
    else
        ActionComposer::open(state_, apps_.apps.get(), actions_);
}

void ActionWindowView::savePreset() {
    if (!model_.saveEnabled)
        return;
    ActionComposer::savePreset(kind_, state_, apps_.apps.get(), actions_, presetName_);
    refresh();
}

// The refresh() at the end is needed for the preset name, whose change no subscription would
// report.
void ActionWindowView::load(const SimulatorActions::Kind& kind, const std::string& name) {
    ActionComposer::load(kind_, state_, kind, name, presetName_);
    refresh();
}

void ActionWindowView::refresh() {
    const auto& appList = apps_.apps.get();
    // The new model is in place before any widget is touched, and the previous one is kept in
    // `drawn` for the comparison of the lists at the end.
    const ActionScaffoldViewModel drawn =
        std::exchange(model_, ActionScaffoldViewModel::make(kind_, state_, appList, actions_.presets.get(),
                                                            actions_.history.get(), presetName_,
                                                            std::chrono::system_clock::now()));
    // Each part of the window is drawn again only when what it shows has changed, so an edit
    // elsewhere (a key typed in a field) leaves it, its size and its buttons as they are.
    const bool first = !drawnOnce_;
    // On the first draw, empty lists would equal those of the default model, and rebuildLists()
    // would not run to hide lists_; `first` forces it.
    drawnOnce_ = true;
    icon_->setVisible(model_.showsIcon);
    const auto app = ActionScaffold::currentApp(state_, appList);
    if (first || app != drawnApp_) {
        drawnApp_ = app;
        icon_->setPixmap(app ? apps_.icon(*app).pixmap(28, 28) : QPixmap());
    }
    pushui::setItems(appPicker_, model_.appItems, model_.selectedAppID);
    pushui::setItems(simulatorPicker_, model_.simulatorItems, model_.selectedUDID);
    simulatorPicker_->setEnabled(model_.simulatorPickerEnabled);
    // While the user types, the state already equals the field, so it is left alone. Setting the
    // text again would send the cursor to the end in the middle of an edit.
    if (url_ && url_->text().toStdString() != state_.url.get())
        url_->setText(text(state_.url.get()));
    if (payload_) {
        // Compared first for the same reason as the URL: setPlainText() also resets the cursor and
        // the undo history.
        if (payload_->toPlainText().toStdString() != state_.payload.get()) {
            // Without it, textChanged would write the text back into the state from within this
            // refresh().
            const QSignalBlocker blocker(payload_);
            payload_->setPlainText(text(state_.payload.get()));
        }
        pushui::setPayloadOutline(payload_, model_.payloadProblem.has_value());
        const QColor tint = model_.payloadProblem ? pushui::orange() : pushui::green();
        pushui::setSymbol(validationSymbol_, model_.validationSymbol, tint, 12);
        validationText_->setText(text(model_.validationText));
        QPalette palette = validationText_->palette();
        palette.setColor(QPalette::WindowText, tint);
        validationText_->setPalette(palette);
    }
    if (presetField_->text().toStdString() != presetName_)
        presetField_->setText(text(presetName_));
    saveButton_->setEnabled(model_.saveEnabled);
    sendButton_->setEnabled(model_.sendEnabled);
    // The entries are compared along with the rows, because the buttons hold copies of them: two
    // rows may look alike and still act on different entries. std::tie compares by reference,
    // without copying the vectors.
    const auto lists = [](const ActionScaffoldViewModel& m) {
        return std::tie(m.presets, m.presetEntries, m.recent, m.recentEntries);
    };
    if (first || lists(drawn) != lists(model_))
        rebuildLists();
}

namespace {

// The frame's layout must stay a QHBoxLayout, since rebuildLists() casts it to that type to append
// the buttons after the texts. The style selects by object name, so the background and border do
// not spread to the labels inside.
QWidget* listRow(QWidget* parent, const ActionScaffoldViewModel::Row& row) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("listRow");
    frame->setStyleSheet("#listRow { background: rgba(128,128,128,10); border-radius: 9px; }");
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(10);
    auto* symbol = pushui::symbolLabel(row.symbol, pushui::accent(), 16, frame);
    symbol->setFixedWidth(18);
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = new QLabel(text(row.title), frame);
    auto* subtitle = pushui::secondaryLabel("", "caption", frame);
    // Shortened to 300 pixels as measured in the label's own font, so the font has to be set
    // before; the tooltip keeps the whole text.
    subtitle->setText(subtitle->fontMetrics().elidedText(text(row.subtitle), Qt::ElideMiddle, 300));
    subtitle->setToolTip(text(row.subtitle));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    return frame;
}

QWidget* listSection(QWidget* parent, const QString& title, const std::vector<QWidget*>& rows) {
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* heading = pushui::secondaryLabel(title, "subheadline", section);
    heading->setFont(pushui::font("subheadline", true));
    layout->addWidget(heading);
    for (auto* row : rows) {
        // The rows were made as children of the caller's widget. Moved under the section, they are
        // hidden and deleted together with it.
        row->setParent(section);
        layout->addWidget(row);
    }
    return section;
}

// Shown at once: a widget added to a shown layout is otherwise shown a turn later, and the layout
// measured in between, without it, would have the window shrink and grow back.
void addShown(QVBoxLayout* layout, QWidget* widget) {
    layout->addWidget(widget);
    widget->show();
}

} // namespace

// Throws away both sections and builds them again from model_. Rows and entries are paired by
// index, so presets and presetEntries must have the same length and order, and likewise recent and
// recentEntries.
void ActionWindowView::rebuildLists() {
    while (auto* item = listsLayout_->takeAt(0)) {
        // Later, since the click being handled may come from one of its buttons; hidden now, so the
        // old lists never show beside the new ones.
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // The caller owns what takeAt() returns, and deleting the item does not delete its widget,
        // hence the separate deleteLater().
        delete item;
    }
    if (!model_.presets.empty()) {
        std::vector<QWidget*> rows;
        for (std::size_t i = 0; i < model_.presets.size(); ++i) {
            auto* row = listRow(lists_, model_.presets[i]);
            auto* buttons = static_cast<QHBoxLayout*>(row->layout());
            // A copy, because the click comes later, when model_ may have been replaced.
            const auto preset = model_.presetEntries[i];
            auto* edit = new QPushButton("Edit", row);
            edit->setFlat(true);
            auto* run = new QPushButton("Run", row);
            run->setEnabled(model_.presets[i].runEnabled);
            auto* remove = new QToolButton(row);
            remove->setAutoRaise(true);
            remove->setIcon(symbols::symbolIcon("trash", Qt::gray, 28));
            remove->setToolTip("Delete preset");
            buttons->addWidget(edit);
            buttons->addWidget(run);
            buttons->addWidget(remove);
            connect(edit, &QPushButton::clicked, this, [this, preset] { load(preset.kind, preset.name); });
            // App and install are looked up at the click, not when the row is built, so Run acts
            // on whatever the pickers show by then. If either is missing, nothing happens.
            connect(run, &QPushButton::clicked, this, [this, preset] {
                const auto current = ActionScaffold::currentApp(state_, apps_.apps.get());
                const auto install = ActionScaffold::currentInstall(state_, apps_.apps.get());
                if (current && install)
                    actions_.run(preset.kind, *current, *install);
            });
            connect(remove, &QToolButton::clicked, this, [this, preset] {
                if (const auto current = ActionScaffold::currentApp(state_, apps_.apps.get()))
                    actions_.deletePreset(preset.id, current->id);
            });
            rows.push_back(row);
        }
        addShown(listsLayout_, listSection(lists_, "Presets", rows));
    }
    if (!model_.recent.empty()) {
        std::vector<QWidget*> rows;
        for (std::size_t i = 0; i < model_.recent.size(); ++i) {
            auto* row = listRow(lists_, model_.recent[i]);
            auto* repeat = new QPushButton("Repeat", row);
            static_cast<QHBoxLayout*>(row->layout())->addWidget(repeat);
            // Needs no current app or install, unlike Run: the entry alone is handed over.
            connect(repeat, &QPushButton::clicked, this,
                    [this, entry = model_.recentEntries[i]] { actions_.repeat(entry); });
            rows.push_back(row);
        }
        addShown(listsLayout_, listSection(lists_, recentListTitle, rows));
    }
    // Hidden when both lists are empty, so the window's layout leaves no 18-pixel gap below the
    // send row.
    lists_->setVisible(!model_.presets.empty() || !model_.recent.empty());
}
