/*
 * Builds the editor for the status bar overrides, with a live mock preview above the form. User
 * input is written to the shared state, whose observables then call refresh(), and that fills the
 * form, the preview and the enabled buttons from the state again. The state is thus the one source
 * for what is shown. A flag marks a refresh in progress, so that widget signals caused by it are
 * not taken for user edits. Clean, Apply and Reset go straight to the state.
 */
#include "app/flows/ui/StatusBarWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/flows/ui/StatusBarPreview.h"
#include "app/tracking/ui/ShowInFront.h"
#include "platform/symbols/SymbolIcons.h"

namespace {

using Network = DeviceTools::StatusBar::Network;
using Battery = DeviceTools::StatusBar::Battery;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

// Made on first use and never deleted. Closing the window just hides it, so the next show() brings
// the same one back.
StatusBarWindow& StatusBarWindow::shared() {
    static auto* window = new StatusBarWindow(StatusBarState::shared());
    return *window;
}

void StatusBarWindow::show(std::vector<SimulatorDevice> devices,
                           const std::optional<SimulatorDevice>& selected) {
    // The state is filled before shared() may construct the window, so a first window already
    // starts with the right simulators; an existing one is told through its subscriptions.
    StatusBarState::shared().offer(std::move(devices), selected);
    auto& window = shared();
    showInFront(window);
}

StatusBarWindow::StatusBarWindow(StatusBarState& state, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , state_(state) {
    setWindowTitle(QStringLiteral("Status Bar"));
    // Closing this window must not end the app, even when it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* preview = new QWidget;
    preview->setObjectName(QStringLiteral("preview"));
    // The "#preview" selector limits the background and the rounded corners to this widget; a bare
    // style would also reach the labels inside it. It depends on the object name set above.
    preview->setStyleSheet(QStringLiteral("#preview { background: rgba(0,0,0,15); border-radius: 18px; }"));
    auto* bar = new QHBoxLayout(preview);
    bar->setContentsMargins(18, 10, 18, 10);
    bar->setSpacing(6);
    previewTime_ = new QLabel;
    previewTime_->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    previewCarrier_ = new QLabel;
    previewCarrier_->setStyleSheet(QStringLiteral("font-size: 12px;"));
    previewNetwork_ = new QLabel;
    previewNetwork_->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    previewBars_ = new QLabel;
    previewBars_->setObjectName(QStringLiteral("previewBars"));
    previewBattery_ = new QLabel;
    previewBattery_->setObjectName(QStringLiteral("previewBattery"));
    bar->addWidget(previewTime_);
    bar->addWidget(previewCarrier_);
    bar->addStretch(1);
    bar->addWidget(previewNetwork_);
    bar->addWidget(previewBars_);
    bar->addWidget(previewBattery_);
    column->addWidget(preview);

    auto* form = new QFormLayout;
    simulator_ = new QComboBox;
    form->addRow(QStringLiteral("Simulator"), simulator_);
    time_ = new QLineEdit;
    time_->setPlaceholderText(QStringLiteral("9:41"));
    form->addRow(QStringLiteral("Time"), time_);
    hint_ = new QLabel(
        QStringLiteral("Use a time like 9:41 or 14:30, or an ISO date such as 2026-10-09T09:41:00Z."));
    hint_->setWordWrap(true);
    hint_->setStyleSheet(QStringLiteral("color: #ff3b30; font-size: 11px;"));
    form->addRow(QString(), hint_);
    network_ = new QComboBox;
    // Rows are added in the order of allNetworks, so a row number is also an index into that
    // array. The change handler and refresh() both rely on this; an extra row at the top would
    // shift every choice. The battery list below works the same way.
    for (auto value : DeviceTools::StatusBar::allNetworks)
        network_->addItem(text(StatusBarState::networkTitle(value)));
    form->addRow(QStringLiteral("Network"), network_);
    wifiBars_ = new QSpinBox;
    wifiBars_->setRange(0, 3);
    wifiBars_->setPrefix(QStringLiteral("Wi-Fi bars: "));
    form->addRow(QString(), wifiBars_);
    cellularBars_ = new QSpinBox;
    cellularBars_->setRange(0, 4);
    cellularBars_->setPrefix(QStringLiteral("Cellular bars: "));
    form->addRow(QString(), cellularBars_);
    carrier_ = new QLineEdit;
    carrier_->setPlaceholderText(QStringLiteral("None"));
    carrier_->setToolTip(QStringLiteral("iPhones with a Dynamic Island don’t show the carrier name."));
    form->addRow(QStringLiteral("Carrier"), carrier_);
    battery_ = new QComboBox;
    for (auto value : DeviceTools::StatusBar::allBatteries)
        battery_->addItem(text(StatusBarState::batteryTitle(value)));
    form->addRow(QStringLiteral("Battery"), battery_);
    auto* levelRow = new QHBoxLayout;
    level_ = new QSlider(Qt::Horizontal);
    // The slider holds steps, not percent: position 17 stands for 85 %. The handler multiplies by
    // 5 and refresh() divides by 5.
    level_->setRange(0, 20); // steps of 5
    levelText_ = new QLabel;
    levelText_->setFixedWidth(44);
    levelText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    levelRow->addWidget(level_);
    levelRow->addWidget(levelText_);
    form->addRow(QStringLiteral("Battery level"), levelRow);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* clean = new QPushButton(QStringLiteral("Clean Status Bar"));
    clean->setToolTip(QStringLiteral("Fill in 9:41, full signal, and a full battery"));
    reset_ = new QPushButton(QStringLiteral("Reset Status Bar"));
    reset_->setToolTip(QStringLiteral("Remove all overrides and show the simulator’s real status bar"));
    apply_ = new QPushButton(QStringLiteral("Apply"));
    apply_->setDefault(true);
    buttons->addWidget(clean);
    buttons->addWidget(reset_);
    buttons->addStretch(1);
    buttons->addWidget(apply_);
    column->addLayout(buttons);
    // With the width fixed, the adjustSize() in refresh() changes just the height.
    setFixedWidth(440);

    // Has its own check of the flag because it writes the target directly and not through edit().
    // Row 0 is the entry for all simulators, so row 2 means offered[1]. Row 0, no row (-1) and a
    // row past the list all clear the target.
    connect(simulator_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (refreshing_)
            return;
        const auto& offered = state_.devices.get();
        if (index <= 0 || static_cast<std::size_t>(index) > offered.size())
            state_.target.set(std::nullopt);
        else
            state_.target.set(offered[static_cast<std::size_t>(index - 1)].udid);
    });
    // textEdited fires for the user's typing but not for setText(), so refresh() can't trigger it.
    // The combo boxes, spin boxes and slider have signals that fire for both, which is why edit()
    // checks the flag.
    connect(time_, &QLineEdit::textEdited, this,
            [this](const QString& value) { edit([&](auto& s) { s.time = value.toStdString(); }); });
    connect(network_, &QComboBox::currentIndexChanged, this, [this](int index) {
        edit([&](auto& s) {
            // An empty selection reports -1, which would turn into a huge index when cast; max()
            // makes it the first entry.
            s.network = DeviceTools::StatusBar::allNetworks[static_cast<std::size_t>(std::max(0, index))];
        });
    });
    connect(wifiBars_, &QSpinBox::valueChanged, this,
            [this](int value) { edit([&](auto& s) { s.wifiBars = value; }); });
    connect(cellularBars_, &QSpinBox::valueChanged, this,
            [this](int value) { edit([&](auto& s) { s.cellularBars = value; }); });
    connect(carrier_, &QLineEdit::textEdited, this,
            [this](const QString& value) { edit([&](auto& s) { s.operatorName = value.toStdString(); }); });
    connect(battery_, &QComboBox::currentIndexChanged, this, [this](int index) {
        edit([&](auto& s) {
            s.battery = DeviceTools::StatusBar::allBatteries[static_cast<std::size_t>(std::max(0, index))];
        });
    });
    connect(level_, &QSlider::valueChanged, this,
            [this](int step) { edit([&](auto& s) { s.batteryLevel = step * 5; }); });
    connect(clean, &QPushButton::clicked, this, [this] { state_.clean(); });
    // The task isn't awaited, so the window stays usable while the simulators are being changed,
    // and the toast at the end tells the result.
    connect(apply_, &QPushButton::clicked, this, [this] { state_.apply(); });
    connect(reset_, &QPushButton::clicked, this, [this] { state_.reset(); });
    // Comes after all widgets are made, because refresh() writes to nearly all of them. The direct
    // refresh() shows the state as it is now, without waiting for a change.
    observe();
    refresh();
}

// One full redraw serves all three observables, since the picture depends on them together: the
// buttons, for instance, need the simulators, the target and the time.
void StatusBarWindow::observe() {
    auto redraw = [this] { refresh(); };
    subscriptions_.push_back(state_.settings.subscribe(redraw));
    subscriptions_.push_back(state_.devices.subscribe(redraw));
    subscriptions_.push_back(state_.target.subscribe(redraw));
}

// Changes a copy of the whole settings and sets it back, so fields that `change` leaves alone keep
// their values and the observers hear of the edit. During a refresh it does nothing; otherwise
// setting a widget from the state would write to the state again and start another refresh inside
// the first.
void StatusBarWindow::edit(const std::function<void(DeviceTools::StatusBar&)>& change) {
    if (refreshing_)
        return;
    auto values = state_.settings.get();
    change(values);
    state_.settings.set(values);
}

void StatusBarWindow::refresh() {
    // Must be set before the first widget is touched and cleared after the last. A return added in
    // between would leave it set, and the form's edits would then be ignored.
    refreshing_ = true;
    const auto& s = state_.settings.get();
    // Clearing and refilling the list makes it report row -1 and then row 0. Without the flag,
    // both would be taken as choosing all simulators, and the target would be lost.
    simulator_->clear();
    simulator_->addItem(QStringLiteral("All Running Simulators"));
    int chosen = 0;
    const auto& offered = state_.devices.get();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        simulator_->addItem(text(offered[i].name));
        // One is added because row 0 is the entry for all: the second simulator offered is row 2.
        if (state_.target.get() == offered[i].udid)
            chosen = static_cast<int>(i) + 1;
    }
    simulator_->setCurrentIndex(chosen);
    // Each keystroke comes back here through the state. Setting the same text again would move the
    // cursor to the end while the user types in the middle, so the field is written just when it
    // differs. The carrier field follows the same rule.
    if (time_->text().toStdString() != s.time)
        time_->setText(text(s.time));
    const bool timeAccepted = s.normalizedTime().has_value();
    hint_->setVisible(!timeAccepted);
    for (std::size_t i = 0; i < DeviceTools::StatusBar::allNetworks.size(); ++i)
        if (DeviceTools::StatusBar::allNetworks[i] == s.network)
            network_->setCurrentIndex(static_cast<int>(i));
    wifiBars_->setValue(s.wifiBars);
    cellularBars_->setValue(s.cellularBars);
    if (carrier_->text().toStdString() != s.operatorName)
        carrier_->setText(text(s.operatorName));
    for (std::size_t i = 0; i < DeviceTools::StatusBar::allBatteries.size(); ++i)
        if (DeviceTools::StatusBar::allBatteries[i] == s.battery)
            battery_->setCurrentIndex(static_cast<int>(i));
    // Whole-number division: a level of 87 puts the slider at 17, while the text beside it still
    // says 87 %. As edits are ignored here, moving the slider doesn't round the stored level to
    // 85.
    level_->setValue(s.batteryLevel / 5);
    levelText_->setText(QString::number(s.batteryLevel) + QLatin1Char('%'));

    previewTime_->setText(text(StatusBarState::previewTime(s)));
    previewCarrier_->setText(text(s.operatorName));
    previewCarrier_->setVisible(!s.operatorName.empty());
    const auto label = StatusBarState::networkLabel(s.network);
    previewNetwork_->setText(label ? text(*label) : QString());
    previewNetwork_->setVisible(label.has_value());
    // Cellular bars, then the Wi-Fi fan (dimmed unless Wi-Fi is the network), each lit up to its
    // count, then the battery filled to its step.
    const double scale = devicePixelRatioF();
    const QColor ink(30, 30, 30);
    // Room for two pictures 20 points wide with a gap of 2, which is why the fan is drawn at x =
    // 22. The size is in pixels, 84 by 36 at a scale of 2, and the device pixel ratio turns the
    // coordinates back into points.
    QPixmap strip(QSize(42, 18) * scale);
    strip.setDevicePixelRatio(scale);
    strip.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label; a pixmap should not
        // be copied while it is being painted on.
        QPainter painter(&strip);
        painter.drawImage(QPointF(0, 0), status_bar_preview::cellular(s.cellularBars, ink, scale));
        // Set after the cellular bars are drawn, so it dims just the fan. It multiplies with the
        // faint share of unlit rings: 0.25 × 0.35 is about 0.09.
        painter.setOpacity(s.network == Network::wifi ? 1.0 : 0.35);
        painter.drawImage(QPointF(22, 0), status_bar_preview::wifi(s.wifiBars, ink, scale));
    }
    previewBars_->setPixmap(strip);
    // Charging adds 12 points to the right of the 28-point battery, where the bolt is drawn.
    QPixmap batteryPicture(QSize(s.battery == Battery::charging ? 40 : 28, 18) * scale);
    batteryPicture.setDevicePixelRatio(scale);
    batteryPicture.fill(Qt::transparent);
    {
        QPainter painter(&batteryPicture);
        painter.drawImage(QPointF(0, 0), status_bar_preview::battery(
                                             StatusBarState::batterySymbol(s.batteryLevel), ink, scale));
        if (s.battery == Battery::charging)
            painter.drawPixmap(28, 3, QPixmap::fromImage(symbols::symbolImage("bolt.fill", ink, 12)));
    }
    previewBattery_->setPixmap(batteryPicture);

    apply_->setEnabled(state_.canApply());
    reset_->setEnabled(state_.canReset());
    refreshing_ = false;
    // The time hint and the preview labels come and go, so the height is fitted again after each
    // redraw.
    adjustSize();
}
