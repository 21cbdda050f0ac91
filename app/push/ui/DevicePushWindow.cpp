/*
 * Builds and runs the form for sending a push to a connected device. Data goes round in one
 * direction: a widget's signal writes to the shared DevicePushState, the observables there call
 * refresh(), and refresh() computes a new DevicePushViewModel and draws it into the widgets.
 * DevicePushWindow owns the state and so keeps it while its window is hidden, and the view holds
 * only a reference to it. As drawing can itself raise widget signals, refresh() and the
 * connections are arranged so that a drawn value is not written back as if the user had typed it.
 */
#include "app/push/ui/DevicePushWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/push/PushKeyImport.h"
#include "app/push/PushTemplates.h"
#include "app/push/ui/PushWidgets.h"
#include "app/tracking/ui/ContentSizedWindow.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/NoDestructor.h"

DevicePushWindow& DevicePushWindow::shared() {
    static platform::NoDestructor<DevicePushWindow> instance;
    return *instance;
}

// The device is stored before the window is made, because the view's constructor already draws the
// state. The apps are loaded last, with the window on screen; the picker then fills through the
// view's subscriptions.
void DevicePushWindow::show(const PhysicalDevice& device) {
    state_.device.set(device);
    // `window_` is a QPointer, so it turns null by itself if the window is ever destroyed, and the
    // next call builds a new one on the same state.
    if (!window_)
        window_ = makeContentSizedWindow("Send Push Notification",
                                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                             Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint,
                                         [this] { return new DevicePushView(state_); });
    // Set on every call, since one window serves all devices and would otherwise keep the name of
    // an earlier one.
    window_->setWindowTitle(QString::fromStdString("Send Push Notification to " + device.name));
    window_->show();
    window_->raise();
    window_->activateWindow();
    lastLoad_ = state_.loadApps(device);
}

namespace {

// The style is bound to the object name because style sheets reach child widgets and QLabel is
// itself a QFrame: a plain QFrame rule would give each label in the box its own background and
// rounded corners.
QFrame* roundedBox(QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName("roundedBox");
    box->setStyleSheet("#roundedBox { background: rgba(128,128,128,18); border-radius: 10px; }");
    return box;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Creates the widgets and connects them first, subscribes to the state next and draws last, as
// refresh() uses nearly all of the member pointers without a null check. `state` is kept by
// reference and must outlive the view.
DevicePushView::DevicePushView(DevicePushState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    // With the width fixed, longer texts and rows that appear or vanish can change only the
    // height.
    setFixedWidth(540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    // The key row.
    auto* keyBox = roundedBox(this);
    auto* keyRow = new QHBoxLayout(keyBox);
    keyRow->setContentsMargins(12, 12, 12, 12);
    keyRow->setSpacing(10);
    keySymbol_ = pushui::symbolLabel("key.fill", pushui::accent(), 18, keyBox);
    keyRow->addWidget(keySymbol_);
    auto* keyTexts = new QVBoxLayout();
    keyTexts->setSpacing(1);
    keyTitle_ = new QLabel(keyBox);
    keyTitle_->setFont(pushui::font("callout", true));
    keyDetail_ = pushui::secondaryLabel("", "caption", keyBox);
    keyDetail_->setWordWrap(true);
    keyTexts->addWidget(keyTitle_);
    keyTexts->addWidget(keyDetail_);
    // The stretch gives the texts all spare width, which keeps the buttons at the right edge and
    // lets the detail line wrap.
    keyRow->addLayout(keyTexts, 1);
    keyButton_ = new QPushButton(keyBox);
    removeButton_ = new QPushButton("Remove", keyBox);
    keyRow->addWidget(keyButton_);
    keyRow->addWidget(removeButton_);
    layout->addWidget(keyBox);
    connect(keyButton_, &QPushButton::clicked, this, [this] { importPushKey(state_); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { state_.removeKey(); });

    // App, device token and environment.
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->addWidget(new QLabel("App", this), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* appRow = new QHBoxLayout();
    appPicker_ = new QComboBox(this);
    appPicker_->setAccessibleName("App");
    appPicker_->setMinimumWidth(220);
    loading_ = new QLabel("…", this);
    appRow->addWidget(appPicker_);
    appRow->addWidget(loading_);
    appRow->addStretch(1);
    grid->addLayout(appRow, 0, 1);
    // `activated` comes only from a choice by the user, so the selection that refresh() makes is
    // not written back. The item's data holds the app's id, its text only what is shown.
    connect(appPicker_, &QComboBox::activated, this,
            [this](int index) { state_.appID.set(appPicker_->itemData(index).toString().toStdString()); });

    grid->addWidget(new QLabel("Device token", this), 1, 0, Qt::AlignRight | Qt::AlignTop);
    auto* tokenColumn = new QVBoxLayout();
    tokenColumn->setSpacing(6);
    auto* tokenRow = new QHBoxLayout();
    tokenRow->setSpacing(6);
    token_ = new QLineEdit(this);
    token_->setPlaceholderText("a1b2c3…");
    token_->setFont(pushui::monospaced());
    helpButton_ = new QToolButton(this);
    helpButton_->setAutoRaise(true);
    helpButton_->setIcon(symbols::symbolIcon("questionmark.circle", Qt::gray, 30));
    helpButton_->setToolTip(TokenHelp::tooltip);
    tokenRow->addWidget(token_, 1);
    tokenRow->addWidget(helpButton_);
    tokenColumn->addLayout(tokenRow);
    tokenProblem_ = pushui::secondaryLabel("", "caption", this);
    tokenColumn->addWidget(tokenProblem_);
    grid->addLayout(tokenColumn, 1, 1);
    // `textEdited` stays silent on setText(), unlike `textChanged`, so the token that refresh()
    // puts in does not return to the state.
    connect(token_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_.token.set(text.toStdString()); });
    // Return reaches this slot even while the send button is disabled, which is why send() checks
    // for itself whether sending is allowed.
    connect(token_, &QLineEdit::returnPressed, this, [this] { send(); });
    connect(helpButton_, &QToolButton::clicked, this, [this] { toggleTokenHelp(); });

    grid->addWidget(new QLabel("Environment", this), 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    environment_ = new QButtonGroup(this);
    environment_->setExclusive(true);
    // Each button's id is its position in APNs::allEnvironments. The click handler below indexes
    // that list with the id, and refresh() looks the button up by it, so ids must start at 0 and
    // follow the list's order.
    int id = 0;
    for (const auto environment : APNs::allEnvironments) {
        auto* segment = new QPushButton(QString::fromStdString(APNs::label(environment)), this);
        segment->setCheckable(true);
        environment_->addButton(segment, id++);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    grid->addLayout(segments, 2, 1);
    connect(environment_, &QButtonGroup::idClicked, this,
            [this](int index) { state_.environment.set(APNs::allEnvironments[index]); });
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // The payload.
    auto* payloadSection = new QVBoxLayout();
    payloadSection->setSpacing(8);
    auto* header = new QHBoxLayout();
    auto* payloadTitle = new QLabel("Payload", this);
    payloadTitle->setFont(pushui::font("headline"));
    header->addWidget(payloadTitle);
    header->addStretch(1);
    auto* templates = new QToolButton(this);
    templates->setText("Templates");
    templates->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(templates);
    // Each action carries its own copy of the payload. Choosing one changes only the state; the
    // editor gets the text from the refresh() that follows, and what was there before is replaced.
    for (const auto& entry : pushTemplates())
        menu->addAction(QString::fromStdString(entry.name), this,
                        [this, payload = entry.payload] { state_.payload.set(payload); });
    templates->setMenu(menu);
    header->addWidget(templates);
    payloadSection->addLayout(header);
    payload_ = pushui::payloadEditor(150, this);
    payloadSection->addWidget(payload_);
    // QPlainTextEdit has no signal for user edits alone: `textChanged` also fires when the program
    // sets the text. refresh() therefore blocks the editor's signals while it does so.
    connect(payload_, &QPlainTextEdit::textChanged, this,
            [this] { state_.payload.set(payload_->toPlainText().toStdString()); });
    auto* validation = new QHBoxLayout();
    validation->setSpacing(4);
    validationSymbol_ = new QLabel(this);
    validationText_ = new QLabel(this);
    validationText_->setFont(pushui::font("caption"));
    validation->addWidget(validationSymbol_);
    validation->addWidget(validationText_, 1);
    payloadSection->addLayout(validation);
    layout->addLayout(payloadSection);

    // The send row.
    auto* sendRow = new QHBoxLayout();
    sending_ = new QLabel("Sending…", this);
    sendRow->addWidget(sending_);
    sendRow->addStretch(1);
    sendButton_ = new QPushButton(
        symbols::symbolIcon("bell.badge", palette().color(QPalette::ButtonText), 32), "Send Push", this);
    sendButton_->setDefault(true);
    sendRow->addWidget(sendButton_);
    layout->addLayout(sendRow);
    connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });

    // Every observable leads to the same full redraw. A new state field that the model or
    // refresh() reads needs its own watch() line, or the window shows its old value until
    // something else changes. The subscriptions are kept in a member because their callbacks use
    // `this`.
    const auto watch = [this](const auto& observable) {
        subscriptions_.push_back(observable.subscribe([this] { refresh(); }));
    };
    watch(state_.device);
    watch(state_.apps);
    watch(state_.isLoadingApps);
    watch(state_.appID);
    watch(state_.token);
    watch(state_.environment);
    watch(state_.payload);
    watch(state_.credentials);
    watch(state_.isSending);
    // Draws the state as it is now; until then several labels and the key button are still empty.
    refresh();
}

// Redraws everything from the state, whichever field changed, and so runs on each keystroke too.
// It must not set an observable it watches, as that could call it again from within itself.
void DevicePushView::refresh() {
    model_ = DevicePushViewModel::make(state_);
    pushui::setSymbol(keySymbol_, "key.fill", model_.hasKey ? pushui::accent() : pushui::orange(), 18);
    keyTitle_->setText(QString::fromStdString(model_.keyTitle));
    keyDetail_->setText(QString::fromStdString(model_.keyDetail));
    keyButton_->setText(QString::fromStdString(model_.keyButton));
    removeButton_->setVisible(model_.showsRemove);

    // Items come before the selection inside setItems(), which also keeps the picker quiet and
    // leaves an unchanged list alone.
    pushui::setItems(appPicker_, model_.appItems, model_.selectedAppID);
    appPicker_->setEnabled(model_.appPickerEnabled);
    loading_->setVisible(model_.showsLoading);

    // While the user types, the field already equals the state and is left alone. Setting it
    // regardless would throw the cursor to the end after each character typed in the middle of the
    // token.
    if (token_->text().toStdString() != state_.token.get())
        token_->setText(QString::fromStdString(state_.token.get()));
    tokenProblem_->setText(QString::fromStdString(model_.tokenProblem.value_or("")));
    tokenProblem_->setVisible(model_.tokenProblem.has_value());
    {
        const QSignalBlocker blocker(environment_);
        // Takes id 0 as the sandbox and id 1 as the other environment, so this choice has to agree
        // with the order of APNs::allEnvironments. The group is exclusive: checking one button
        // releases the other.
        environment_->button(state_.environment.get() == APNs::Environment::sandbox ? 0 : 1)
            ->setChecked(true);
    }

    // setPlainText() resets the cursor and the undo history, so it runs only when the text really
    // differs, as after choosing a template. The blocker keeps `textChanged` from writing the text
    // back into the state and starting another refresh in the middle of this one.
    if (payload_->toPlainText().toStdString() != state_.payload.get()) {
        const QSignalBlocker blocker(payload_);
        payload_->setPlainText(QString::fromStdString(state_.payload.get()));
    }
    pushui::setPayloadOutline(payload_, model_.payloadProblem.has_value());
    const QColor tint = model_.payloadProblem ? pushui::orange() : pushui::green();
    pushui::setSymbol(validationSymbol_, model_.validationSymbol, tint, 12);
    validationText_->setText(QString::fromStdString(model_.validationText));
    // Starts from the label's own palette so that only the text colour changes.
    QPalette palette = validationText_->palette();
    palette.setColor(QPalette::WindowText, tint);
    validationText_->setPalette(palette);

    sending_->setVisible(model_.showsSending);
    sendButton_->setEnabled(model_.sendEnabled);
}

// Computes a new model from the state instead of relying on the one drawn last, so the decision
// holds for the values about to be sent. When sending is not enabled the call does nothing. The
// task is kept in a member, beyond the end of this call.
void DevicePushView::send() {
    if (!DevicePushViewModel::make(state_).sendEnabled)
        return;
    sendTask_ = state_.send();
}

// The popover is built at the first opening and reused afterwards; only its size and place are
// worked out each time.
void DevicePushView::toggleTokenHelp() {
    if (popover_ && popover_->isVisible()) {
        popover_->hide();
        return;
    }
    if (!popover_) {
        // Qt::Popup makes the frame a window of its own, although the view remains its parent and
        // deletes it. Its position is therefore given in screen coordinates, and a click outside
        // closes it.
        popover_ = new QFrame(this, Qt::Popup);
        // The fixed width gives the wrapping labels a definite line length, 420 - 2 * 16 = 388,
        // from which their height follows.
        popover_->setFixedWidth(420);
        auto* column = new QVBoxLayout(popover_);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        auto* title = new QLabel(TokenHelp::tooltip, popover_);
        title->setFont(pushui::font("headline"));
        column->addWidget(title);
        auto* intro = wrappingLabel(TokenHelp::intro, popover_);
        intro->setFont(pushui::font("callout"));
        column->addWidget(intro);
        auto* codeBox = new QFrame(popover_);
        codeBox->setObjectName("codeBox");
        codeBox->setStyleSheet("#codeBox { background: rgba(128,128,128,24); border-radius: 6px; }");
        auto* codeLayout = new QGridLayout(codeBox);
        codeLayout->setContentsMargins(8, 8, 8, 8);
        auto* code = new QLabel(QString::fromStdString(TokenHelp::snippet()), codeBox);
        code->setFont(pushui::monospaced(11));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        codeLayout->addWidget(code, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        auto* copy = new QToolButton(codeBox);
        copy->setAutoRaise(true);
        copy->setIcon(symbols::symbolIcon("doc.on.doc", Qt::gray, 28));
        copy->setToolTip("Copy code");
        // Shares cell (0, 0) with the code label, so the button lies over the top right corner of
        // the code and takes no column of its own.
        codeLayout->addWidget(copy, 0, 0, Qt::AlignRight | Qt::AlignTop);
        connect(copy, &QToolButton::clicked, popover_, [] {
            QGuiApplication::clipboard()->clear();
            QGuiApplication::clipboard()->setText(QString::fromStdString(TokenHelp::snippet()));
        });
        column->addWidget(codeBox);
        auto* outro = pushui::secondaryLabel(TokenHelp::outro, "callout", popover_);
        outro->setWordWrap(true);
        column->addWidget(outro);
    }
    // Must come before the move below, which needs the final height to centre the popover.
    popover_->adjustSize();
    // Anchored to the button, the popover opening towards the trailing side.
    const QPoint anchor = helpButton_->mapToGlobal(QPoint(helpButton_->width(), helpButton_->height() / 2));
    // Puts the middle of the popover level with the middle of the button, 8 to its right. For a 24
    // by 24 button at (500, 200) the anchor is (524, 212); a popover 300 high then goes to (532,
    // 62), and its middle is at 62 + 150 = 212.
    popover_->move(anchor + QPoint(8, -popover_->height() / 2));
    popover_->show();
}
