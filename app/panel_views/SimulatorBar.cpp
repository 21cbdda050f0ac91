#include "app/panel_views/SimulatorBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/flows/ShortcutActions.h"
#include "app/flows/ui/StatusBarWindow.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/tasks/MainThread.h"

using namespace PanelViews;

tasks::Task<> runOnSimulator(DeviceHubSelection& selection, const std::string& symbol,
                             std::function<std::optional<std::string>(const SimulatorDevice&)> action) {
    if (const auto device = selection.selectedPhysicalDevice()) {
        showToast("Only available on simulators", device->name + " is a physical device.", symbol, true);
        co_return;
    }
    const auto simulator = selection.selectedSimulator();
    if (!simulator) {
        showToast("No simulator running", std::nullopt, symbol, true);
        co_return;
    }
    if (simulator->platform != "iOS") {
        showToast("Only available on iPhone and iPad simulators", simulator->name, symbol, true);
        co_return;
    }
    const auto device = *simulator;
    const auto message = co_await tasks::background([action, device] { return action(device); });
    // The simulator the action ran on, also when the selection moved on meanwhile.
    if (message)
        showToast(*message, std::nullopt, symbol, false);
    else
        showToast("Didn’t work on " + device.name, std::nullopt, symbol, true);
}

SimulatorBar::SimulatorBar(DeviceHubSelection& selection, SimulatorApps& simulators, PhysicalDevices& devices,
                           QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , simulators_(simulators)
    , devices_(devices)
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    auto changed = owner_.guarded([this] { selectionMayHaveChanged(); });
    auto& tracker = selection_.tracker;
    subscriptions_.push_back(tracker.focusedUDID.subscribe(changed));
    subscriptions_.push_back(tracker.canReadTitles.subscribe(changed));
    subscriptions_.push_back(selection_.deviceOverride.subscribe(changed));
    subscriptions_.push_back(selection_.appChoiceChanges().subscribe(changed));
    subscriptions_.push_back(simulators_.devices.subscribe(changed));
    subscriptions_.push_back(simulators_.apps.subscribe(changed));
    subscriptions_.push_back(devices_.devices.subscribe(changed));
    selectionMayHaveChanged();
}

SimulatorBar::~SimulatorBar() = default;

SimulatorBarInputs SimulatorBar::inputs() const {
    SimulatorBarInputs inputs;
    inputs.simulator = selection_.selectedSimulator();
    inputs.physicalDevice = selection_.selectedPhysicalDevice();
    inputs.app = selection_.selectedApp();
    inputs.simulators = simulators_.devices.get();
    inputs.physicalDevices = devices_.devices.get();
    inputs.canReadTitles = selection_.tracker.canReadTitles.get();
    inputs.hostName = DeviceHubTracker::hostDisplayName();
    inputs.slowAnimations = slowAnimations_;
    inputs.showsLanguage = showsLanguage_;
    return inputs;
}

void SimulatorBar::selectionMayHaveChanged() {
    const auto udid = selection_.selectedUDID();
    if (!readOnce_ || udid != lastUDID_) {
        readOnce_ = true;
        lastUDID_ = udid;
        if (udid && !selection_.selectedPhysicalDevice())
            slowRead_ = readSlowAnimations(*udid);
    }
    refresh();
}

tasks::Task<> SimulatorBar::readSlowAnimations(std::string udid) {
    const bool on =
        co_await owner_.guard(tasks::background([udid] { return DeviceTools::slowAnimations(udid); }));
    // A read of a device that is no longer selected would show its state on another device.
    if (selection_.selectedUDID() != udid)
        co_return;
    slowAnimations_ = on;
    refresh();
}

tasks::Task<> SimulatorBar::toggleSlowAnimations() {
    const auto udid = selection_.selectedUDID();
    if (!udid)
        co_return;
    const std::string target = *udid;
    const auto result = co_await owner_.guard(tasks::background([target]() -> std::optional<bool> {
        const bool current = DeviceTools::slowAnimations(target);
        if (DeviceTools::setSlowAnimations(!current, target))
            return !current;
        return std::nullopt;
    }));
    if (!result)
        co_return;
    if (selection_.selectedUDID() == target) {
        slowAnimations_ = *result;
        refresh();
    }
    showToast(*result ? "Slow animations on" : "Slow animations off", std::nullopt, "tortoise", false);
}

void SimulatorBar::pickDevice(const std::string& deviceID) {
    selection_.deviceOverride.set(deviceID);
}

void SimulatorBar::runShortcut(std::size_t index) {
    // The same action as the row's hot key.
    DeviceHubShortcuts::runShortcut(index, selection_);
}

void SimulatorBar::run(Tool tool) {
    switch (tool) {
    case Tool::screenshot:
        DeviceHubShortcuts::takeScreenshot(selection_, false);
        break;
    case Tool::statusBar: {
        if (selection_.selectedPhysicalDevice())
            break;
        std::vector<SimulatorDevice> ios;
        for (const auto& device : simulators_.devices.get())
            if (device.platform == "iOS")
                ios.push_back(device);
        StatusBarWindow::show(std::move(ios), selection_.selectedSimulator());
        break;
    }
    case Tool::media:
        break;
    case Tool::language:
        showsLanguage_ = !showsLanguage_;
        refresh();
        break;
    case Tool::shake:
        runOnSimulator(selection_, "iphone.radiowaves.left.and.right", [](const SimulatorDevice& device) {
            return DeviceTools::shake(device.udid) ? std::optional<std::string>("Shake sent") : std::nullopt;
        });
        break;
    case Tool::slowAnimations:
        toggleSlowAnimations();
        break;
    case Tool::memoryWarning:
        runOnSimulator(selection_, "memorychip", [](const SimulatorDevice& device) {
            return DeviceTools::simulateMemoryWarning(device.udid)
                       ? std::optional<std::string>("Memory warning sent")
                       : std::nullopt;
        });
        break;
    case Tool::collapse:
        selection_.setCollapsed(true);
        break;
    }
}

void SimulatorBar::refresh() {
    state_ = buildSimulatorBar(inputs());
    rebuild();
}

namespace {

QLabel* textLabel(const std::string& text, int pixelSize, bool semibold, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    return label;
}

} // namespace

void SimulatorBar::rebuild() {
    // The old children go later: the click or menu choice that caused this rebuild is still being
    // delivered to one of them.
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 8, 14, 12);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    if (state_.hasPicker) {
        auto* picker = new QPushButton(QString::fromStdString(state_.title + "  ⌄"), content_);
        picker->setObjectName("devicePicker");
        picker->setFlat(true);
        QFont font = picker->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        picker->setFont(font);
        picker->setStyleSheet("QPushButton { text-align: left; padding: 0; border: none; }"
                              " QPushButton::menu-indicator { image: none; width: 0; }");
        auto* menu = new QMenu(picker);
        menu->addSection("Simulators");
        for (const auto& entry : state_.pickerSimulators)
            menu->addAction(QString::fromStdString(entry.title),
                            [this, id = entry.deviceID] { pickDevice(id); });
        if (!state_.pickerDevices.empty()) {
            menu->addSection("Connected Devices");
            for (const auto& entry : state_.pickerDevices)
                menu->addAction(QString::fromStdString(entry.title),
                                [this, id = entry.deviceID] { pickDevice(id); });
        }
        picker->setMenu(menu);
        names->addWidget(picker);
    } else {
        names->addWidget(textLabel(state_.title, 13, true, content_));
    }
    auto* subtitle = textLabel(state_.subtitle, 11, false, content_);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(subtitle);
    header->addLayout(names);
    header->addStretch(1);
    auto* headerGroup = new GlassGroup(content_);
    auto* shortcuts = new ToolButton("keyboard", headerGroup);
    shortcuts->setObjectName("shortcuts");
    auto* shortcutsMenu = new QMenu(shortcuts);
    for (std::size_t index = 0; index < state_.shortcutTitles.size(); ++index)
        shortcutsMenu->addAction(QString::fromStdString(state_.shortcutTitles[index]),
                                 [this, index] { runShortcut(index); });
    QObject::connect(shortcuts, &QAbstractButton::clicked, shortcuts, [shortcuts, shortcutsMenu] {
        shortcutsMenu->popup(shortcuts->mapToGlobal(QPoint(0, shortcuts->height())));
    });
    HoverHint::attach(shortcuts, state_.shortcutsHint, HintAlignment::trailing);
    headerGroup->add(shortcuts);
    headerGroup->add(new GlassSeparator(headerGroup));
    auto* collapse = new ToolButton(state_.collapse.symbol, headerGroup);
    collapse->setObjectName("collapse");
    QObject::connect(collapse, &QAbstractButton::clicked, this, [this] { run(Tool::collapse); });
    HoverHint::attach(collapse, state_.collapse.help, state_.collapse.alignment);
    headerGroup->add(collapse);
    header->addWidget(headerGroup);
    column->addLayout(header);

    // Tool row.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const auto* group : {&state_.firstGroup, &state_.secondGroup}) {
        auto* glass = new GlassGroup(content_);
        for (const auto& tool : *group) {
            auto* button = new ToolButton(tool.symbol, glass);
            button->setObjectName(QString::fromStdString(tool.symbol));
            button->setOn(tool.isOn);
            button->setEnabled(tool.isEnabled && state_.isToolRowEnabled);
            QObject::connect(button, &QAbstractButton::clicked, this,
                             [this, which = tool.tool] { run(which); });
            HoverHint::attach(button, tool.help, tool.alignment);
            glass->add(button);
        }
        row->addWidget(glass);
    }
    row->addStretch(1);
    column->addLayout(row);

    if (state_.accessibilityNote) {
        auto* note = new QPushButton(QString::fromStdString(*state_.accessibilityNote), content_);
        note->setObjectName("accessibilityNote");
        note->setFlat(true);
        note->setToolTip(QString::fromStdString(*state_.accessibilityHelp));
        QObject::connect(note, &QPushButton::clicked, this,
                         [this] { selection_.tracker.requestAccessibility(); });
        column->addWidget(note, 0, Qt::AlignLeft);
    }
}
