/*
 * Shows the selected device's header, tool row, recording capsule and accessibility note, and
 * carries out what their buttons and menus ask for. Data runs one way: inputs() gathers the
 * selection, device lists, recorder and local flags, buildSimulatorBar turns them into state_, and
 * rebuild() makes the widgets from that state. A follower on inputs() leads to
 * selectionMayHaveChanged(), while changes to the bar's own flags call refresh() directly. Slow
 * device commands run as background tasks, and their results are checked against the current
 * selection before they touch the bar. The language section lives beside the rebuilt content, so a
 * redraw leaves it in place.
 */
#include "app/panel_views/SimulatorBar.h"
#include "app/panel_views/LanguageSection.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/capture/ScreenRecorder.h"
#include "app/commands/DeviceTools.h"
#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/commands/ui/MenuSections.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/flows/RunOnTargets.h"
#include "app/flows/SampleMediaFlow.h"
#include "app/flows/ShortcutActions.h"
#include "app/flows/ui/StatusBarWindow.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/RecordingControls.h"
#include "app/tracking/DeviceHubSelection.h"
#include "app/tracking/DeviceHubShortcuts.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/tasks/MainThread.h"

using namespace PanelViews;

SimulatorBar::SimulatorBar(DeviceHubSelection& selection, SimulatorApps& simulators, PhysicalDevices& devices,
                           QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , simulators_(simulators)
    , devices_(devices)
    , recorder_(ScreenRecorder::shared())
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    // Everything the bar's state is built from (the device, the lists, the app and its simulator,
    // the recorder) is read under the follower, so every value it derives from counts; what it
    // draws changes only when that state does.
    follower_.follow([this] { (void)inputs(); }, [this] { selectionMayHaveChanged(); });
}

SimulatorBar::~SimulatorBar() = default;

// The follower also runs this just to learn which values it reads, so it should stay free of side
// effects. A value the bar depends on belongs here; one read elsewhere would not trigger an
// update.
SimulatorBarInputs SimulatorBar::inputs() const {
    SimulatorBarInputs inputs;
    inputs.simulator = selection_.selectedSimulator();
    inputs.physicalDevice = selection_.selectedPhysicalDevice();
    inputs.app = selection_.selectedApp();
    inputs.simulators = simulators_.devices.get();
    inputs.physicalDevices = devices_.devices.get();
    inputs.canReadTitles = selection_.tracker.canReadTitles.get();
    inputs.hostName = DeviceHubTracker::hostDisplayName();
    // The bar's own flags, as opposed to the values around them: the code that sets them calls
    // refresh() itself.
    inputs.slowAnimations = slowAnimations_;
    inputs.showsLanguage = showsLanguage_;
    // Only whether a session exists goes into the state. The running time is left to RecordingBar,
    // so its ticks cause no rebuild of the whole bar.
    inputs.isRecording = recorder_.session.get().has_value();
    inputs.isSavingRecording = recorder_.isSaving.get();
    return inputs;
}

// Called for any change in the inputs, so the device is asked about slow animations only when the
// UDID differs from the last one seen. A recording that starts on the same device, for example,
// leads to a refresh and no new read.
void SimulatorBar::selectionMayHaveChanged() {
    const auto udid = selection_.selectedUDID();
    // readOnce_ lets the first call through whatever lastUDID_ starts as.
    if (!readOnce_ || udid != lastUDID_) {
        readOnce_ = true;
        lastUDID_ = udid;
        // Slow animations are read from simulators only; a physical device is remembered in
        // lastUDID_ but not asked.
        if (udid && !selection_.selectedPhysicalDevice())
            slowRead_ = readSlowAnimations(*udid);
    }
    refresh();
}

// `udid` is taken by value because the caller's optional is gone by the time the background read
// returns; a reference would dangle after the first suspension.
tasks::Task<> SimulatorBar::readSlowAnimations(std::string udid) {
    const bool on =
        co_await owner_.guard(tasks::background([udid] { return DeviceTools::slowAnimations(udid); }));
    // A read of a device that is no longer selected would show its state on another device.
    if (selection_.selectedUDID() != udid)
        co_return;
    slowAnimations_ = on;
    refresh();
}

// Flips what the simulator itself reports rather than the flag in the bar, which may be out of
// date if the setting was changed elsewhere.
tasks::Task<> SimulatorBar::toggleSlowAnimations() {
    const auto udid = selection_.selectedUDID();
    if (!udid)
        co_return;
    const std::string target = *udid;
    // Read and write share one background step. The result is the new value, or nothing when the
    // write failed: from off, a successful write gives true and a failed one gives nullopt.
    const auto result = co_await owner_.guard(tasks::background([target]() -> std::optional<bool> {
        const bool current = DeviceTools::slowAnimations(target);
        if (DeviceTools::setSlowAnimations(!current, target))
            return !current;
        return std::nullopt;
    }));
    // After a failed write the bar keeps its flag and no toast appears.
    if (!result)
        co_return;
    // The command went to `target`, so the flag changes only if that device is still selected. The
    // toast below reports the result either way.
    if (selection_.selectedUDID() == target) {
        slowAnimations_ = *result;
        refresh();
    }
    showToast(*result ? "Slow animations on" : "Slow animations off", std::nullopt, "tortoise", false);
}

// Runs `operation` in the background and reports its result as a toast. It is called off the main
// thread, so it must not touch widgets or the selection; callers capture plain copies such as the
// device's ID.
tasks::Task<> SimulatorBar::runDeviceTool(std::string title, std::string symbol,
                                          std::function<bool()> operation) {
    // The device the command runs on, named also when the selection moves on meanwhile.
    const std::string name = selection_.selectedDeviceName().value_or("the device");
    const bool ok = co_await owner_.guard(tasks::background([operation] { return operation(); }));
    if (ok)
        showToast(title, std::nullopt, symbol, false);
    else
        showToast("Didn’t work on " + name, std::nullopt, symbol, true);
}

// `index` counts presets, and any value from the number of presets upwards means reset. rebuild()
// converts menu positions to this numbering.
tasks::Task<> SimulatorBar::chooseStatusBarEntry(std::size_t index) {
    const auto device = selection_.selectedPhysicalDevice();
    if (!device)
        co_return;
    const auto& presets = PhysicalDeviceTools::allStatusBarPresets;
    // Copied before the command starts, so it goes to the device chosen at the click even if the
    // selection changes meanwhile.
    const std::string id = device->id;
    if (index < presets.size()) {
        const auto preset = presets[index];
        co_await runDeviceTool(presetTitle(preset), "menubar.rectangle", [preset, id] {
            return PhysicalDeviceTools::applyStatusBarPreset(preset, id, true);
        });
    } else {
        co_await runDeviceTool("Status bar reset", "menubar.rectangle",
                               [id] { return PhysicalDeviceTools::clearStatusBar(id); });
    }
}

// The simulator is fixed before the file dialog opens, so the files go to the device named in the
// dialog's message even if another is selected by the time it closes.
tasks::Task<> SimulatorBar::addMedia() {
    const auto simulator = selection_.selectedSimulator();
    if (!simulator)
        co_return;
    dialogs::OpenPanelRequest request;
    request.message = "Choose photos, videos, or vCard contacts to add to " + simulator->name + ".";
    request.allowedExtensions = {"png", "jpg",  "jpeg", "heic", "gif", "tif", "tiff",
                                 "bmp", "webp", "mov",  "mp4",  "m4v", "avi", "vcf"};
    request.allowsMultiple = true;
    const auto chosen = dialogs::DialogPort::shared().runOpenPanel(request);
    // A cancelled dialog and an empty choice both end here without a toast.
    if (!chosen || chosen->empty())
        co_return;
    const auto files = *chosen;
    // One file gives "Added 1 item", three give "Added 3 items".
    const std::string title =
        "Added " + std::to_string(files.size()) + (files.size() == 1 ? " item" : " items");
    co_await flows::runOnTargets(
        {*simulator}, [files](const std::string& udid) { return DeviceTools::addMedia(files, udid); }, title);
}

// Sets the override and draws nothing itself; a new selection comes back to the bar through the
// follower on inputs().
void SimulatorBar::pickDevice(const std::string& deviceID) {
    selection_.deviceOverride.set(deviceID);
}

void SimulatorBar::runShortcut(std::size_t index) {
    // The same action as the row's hot key.
    DeviceHubShortcuts::runShortcut(index, selection_);
}

// Where plain tool clicks arrive. Tools that open a menu on their button have their entries
// connected in rebuild() instead and do not pass through here.
void SimulatorBar::run(Tool tool) {
    switch (tool) {
    case Tool::screenshot:
        DeviceHubShortcuts::takeScreenshot(selection_, false);
        break;
    case Tool::statusBar: {
        // A physical device gets its presets from the button's menu, so there is no window to open
        // for it.
        if (selection_.selectedPhysicalDevice())
            break;
        std::vector<SimulatorDevice> ios;
        // The status bar window is offered iOS simulators only; other platforms in the list are
        // left out.
        for (const auto& device : simulators_.devices.get())
            if (device.platform == "iOS")
                ios.push_back(device);
        StatusBarWindow::show(std::move(ios), selection_.selectedSimulator());
        break;
    }
    case Tool::media:
        // A menu: its entries act.
        break;
    case Tool::language:
        // Only the flag changes here. refresh() carries it into state_, and the section is made or
        // removed when the bar is drawn from that state.
        showsLanguage_ = !showsLanguage_;
        refresh();
        break;
    case Tool::shake:
        DeviceHubShortcuts::runOnSimulator(selection_, DeviceHubShortcuts::shakeSymbol,
                                           DeviceHubShortcuts::sendShake);
        break;
    case Tool::slowAnimations:
        toggleSlowAnimations();
        break;
    case Tool::memoryWarning:
        DeviceHubShortcuts::runOnSimulator(selection_, DeviceHubShortcuts::memoryWarningSymbol,
                                           DeviceHubShortcuts::sendMemoryWarning);
        break;
    case Tool::collapse:
        selection_.setCollapsed(true);
        break;
    }
}

// state_ must be set before show(), because rebuild() and placeLanguageSection() read the member.
// The language section is updated afterwards on each refresh, so it follows a new app or device
// even when the bar itself has nothing to redraw.
void SimulatorBar::refresh() {
    state_ = buildSimulatorBar(inputs());
    drawing_.show(state_);
    followLanguageSection();
}

void SimulatorBar::followLanguageSection() {
    // While it is open it follows the app and the device in place; it keeps its view state.
    // Opening and closing it is drawn with the bar.
    const auto app = selection_.selectedApp();
    // A section left without an app is not removed here; that is placeLanguageSection()'s part.
    if (!language_ || !app)
        return;
    language_->setApp(*app);
    language_->followSelection();
}

// Brings the section in line with state_ and can be called repeatedly: it removes one that should
// be closed, keeps one that is already open and makes one that is missing. An open section
// therefore survives a rebuild with its view state.
void SimulatorBar::placeLanguageSection() {
    // Made afresh each time it opens.
    const auto app = selection_.selectedApp();
    if (!state_.showsLanguageSection || !app) {
        delete language_;
        // Cleared at once, since followLanguageSection() and the next opening both take a non-null
        // pointer as an open section.
        language_ = nullptr;
        return;
    }
    if (language_)
        return;
    language_ = new LanguageSection(selection_, *app, this);
    language_->setContentsMargins(14, 0, 14, 12);
    // Added at the end of the layout, while rebuild() inserts the content at index 0, so the
    // section stays underneath.
    layout_->addWidget(language_);
    // A child made after its parent is already on screen starts out hidden.
    language_->show();
}

namespace {

// The widest the device's name may be beside the header's glass group.
constexpr int titleWidth = 190;

// Plain text, so markup characters in a device name or subtitle appear as typed.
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

// Replaces the whole content from state_. The widgets hang under content_, so retiring that one
// widget takes the old bar away, and nothing outside this method should keep pointers to them.
// Anything that must last longer, like the language section, has to be a direct child of the bar.
void SimulatorBar::rebuild() {
    retireContent(layout_, content_);
    content_ = new QWidget(this);
    // Above the language section, which outlives the bar's redraws.
    layout_->insertWidget(0, content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 8, 14, 12);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    // With a picker the title is a button that opens the device list; otherwise it is a label, cut
    // to the same width.
    if (state_.hasPicker) {
        auto* picker = new QPushButton(content_);
        picker->setObjectName("devicePicker");
        picker->setFlat(true);
        QFont font = picker->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        picker->setFont(font);
        // One line: a long name is cut so the header's buttons keep their place.
        picker->setText(
            QFontMetrics(font).elidedText(QString::fromStdString(state_.title), Qt::ElideRight, titleWidth) +
            "  ⌄");
        picker->setStyleSheet("QPushButton { text-align: left; padding: 0; border: none; }"
                              " QPushButton::menu-indicator { image: none; width: 0; }");
        // The lambdas below copy each device ID, because the next refresh() replaces state_ and
        // its entries while this menu may still exist.
        auto* menu = new QMenu(picker);
        giveSectionsRoom(menu);
        menu->addSection("Simulators");
        for (const auto& entry : state_.pickerSimulators)
            menu->addAction(QString::fromStdString(entry.title),
                            [this, id = entry.deviceID] { pickDevice(id); });
        // Without connected devices the section heading is left out too.
        if (!state_.pickerDevices.empty()) {
            menu->addSection("Connected Devices");
            for (const auto& entry : state_.pickerDevices)
                menu->addAction(QString::fromStdString(entry.title),
                                [this, id = entry.deviceID] { pickDevice(id); });
        }
        picker->setMenu(menu);
        names->addWidget(picker);
    } else {
        auto* title = textLabel(state_.title, 13, true, content_);
        title->setText(QFontMetrics(title->font())
                           .elidedText(QString::fromStdString(state_.title), Qt::ElideRight, titleWidth));
        names->addWidget(title);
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
    // The position in the list is the shortcut's number, so shortcutTitles must keep the order
    // DeviceHubShortcuts::runShortcut expects.
    for (std::size_t index = 0; index < state_.shortcutTitles.size(); ++index)
        shortcutsMenu->addAction(QString::fromStdString(state_.shortcutTitles[index]),
                                 [this, index] { runShortcut(index); });
    QObject::connect(shortcuts, &QAbstractButton::clicked, shortcuts, [shortcuts, shortcutsMenu] {
        // (0, height) is the button's lower left corner, so the menu opens directly below it.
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
    // Pointers to the two groups let one loop build both without copying the tool lists.
    for (const auto* group : {&state_.firstGroup, &state_.secondGroup}) {
        auto* glass = new GlassGroup(content_);
        // A disabled row keeps every tool off, the record button included whatever it follows.
        glass->setEnabled(state_.isToolRowEnabled);
        for (const auto& tool : *group) {
            auto* button = new ToolButton(tool.symbol, glass);
            // Named after the symbol, so a tool whose symbol changes is also found under another
            // object name.
            button->setObjectName(QString::fromStdString(tool.symbol));
            button->setOn(tool.isOn);
            // The tool's own flag; it takes effect only inside an enabled group, as Qt disables
            // the children of a disabled widget.
            button->setEnabled(tool.isEnabled);
            if (tool.tool == Tool::screenshot) {
                // A click takes the screenshot; holding the button opens the options.
                auto* options = new QMenu;
                // Filled each time it opens, so it shows the settings of that moment. It is
                // cleared first because fillScreenshotOptions only appends, and the entries would
                // otherwise double on the second opening.
                QObject::connect(options, &QMenu::aboutToShow, options, [this, options] {
                    options->clear();
                    fillScreenshotOptions(options, selection_);
                });
                button->setMenu(options, true);
                QObject::connect(button, &QAbstractButton::clicked, this, [this] { run(Tool::screenshot); });
            } else if (tool.tool == Tool::statusBar && tool.isMenu) {
                auto* presets = new QMenu;
                // An empty title stands for a divider and gets no action, but it still counts as a
                // position in the menu.
                for (std::size_t index = 0; index < state_.statusBarMenu.size(); ++index) {
                    if (state_.statusBarMenu[index].empty()) {
                        presets->addSeparator();
                        continue;
                    }
                    // Closes the gap the divider leaves. If there were 3 presets, positions 0 to 2
                    // would stay as they are and the reset entry at 4, after the divider at 3,
                    // would become 3, which chooseStatusBarEntry takes as reset.
                    const std::size_t entry = index > PhysicalDeviceTools::allStatusBarPresets.size()
                                                  ? PhysicalDeviceTools::allStatusBarPresets.size()
                                                  : index;
                    presets->addAction(QString::fromStdString(state_.statusBarMenu[index]), this,
                                       [this, entry] { chooseStatusBarEntry(entry); });
                }
                button->setMenu(presets);
            } else if (tool.tool == Tool::media) {
                // The state must supply two titles here: the first adds sample media, the second
                // opens the file dialog. The simulator is looked up at the click, not when the
                // menu is built.
                auto* media = new QMenu;
                media->addAction(QString::fromStdString(state_.mediaMenu[0]), this, [this] {
                    if (const auto simulator = selection_.selectedSimulator())
                        flows::addSampleMedia(*simulator);
                });
                media->addAction(QString::fromStdString(state_.mediaMenu[1]), this, [this] { addMedia(); });
                button->setMenu(media);
            } else {
                // `which` is a copy, because `tool` refers to an element of state_ that the next
                // refresh() replaces. The status bar tool also lands here when it is not a menu,
                // and then opens its window.
                QObject::connect(button, &QAbstractButton::clicked, this,
                                 [this, which = tool.tool] { run(which); });
            }
            HoverHint::attach(button, tool.help, tool.alignment);
            glass->add(button);
            if (tool.tool == Tool::screenshot) {
                // Not part of the state's tool groups: it sits right after the screenshot tool and
                // follows the recorder through its own subscriptions.
                glass->add(new RecordButton(selection_, recorder_, glass));
            }
        }
        row->addWidget(glass);
    }
    row->addStretch(1);
    column->addLayout(row);

    // A rebuild makes a new capsule, but its time is counted from the session's start, so the
    // display carries on instead of going back to zero.
    if (state_.showsRecordingBar)
        column->addWidget(new RecordingBar(recorder_, tasks::Clock::shared(), content_));

    // accessibilityHelp is read without a check, so the state must set it whenever it sets the
    // note.
    if (state_.accessibilityNote) {
        auto* note = new QPushButton(QString::fromStdString(*state_.accessibilityNote), content_);
        note->setObjectName("accessibilityNote");
        note->setFlat(true);
        HoverHint::attach(note, *state_.accessibilityHelp, HintAlignment::leading);
        QObject::connect(note, &QPushButton::clicked, this,
                         [this] { selection_.tracker.requestAccessibility(); });
        column->addWidget(note, 0, Qt::AlignLeft);
    }
    // Called on each rebuild, as opening or closing the section is a change in state_ like any
    // other.
    placeLanguageSection();
}
