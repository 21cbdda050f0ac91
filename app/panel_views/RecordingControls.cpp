/*
 * Turns the recorder's session, the device selection and the screenshot settings into a record
 * button, a recording capsule and an options menu. The build functions are plain: inputs go in, a
 * state value comes out, and no widget is touched. The two widgets collect those inputs in
 * refresh(), keep the resulting state and show or paint from it. Both subscribe to the recorder's
 * session and isSaving, so a change made elsewhere reaches them too, and the capsule also
 * refreshes every second for its elapsed time. The menu depends on an order shared by
 * buildScreenshotOptions and fillScreenshotOptions, which gives entries their actions by position.
 */
#include "app/panel_views/RecordingControls.h"

#include <sstream>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "app/capture/ScreenRecorder.h"
#include "app/capture/Screenshots.h"
#include "app/flows/DeviceHubScreenshots.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/PanelControls.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/opener/Opener.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/Defaults.h"

namespace PanelViews {

namespace {
// Looked up in a physical device's capabilities by buildRecordButton; simulators are not tested
// for it.
const char* const recordingCapability = "com.apple.coredevice.feature.screenrecording";
}

// Decides glyph, enabled state and hint together, so they agree. With a session on device A and B
// selected, recordingHere is false and the button is disabled; with A selected it is enabled as a
// stop button.
RecordButtonState buildRecordButton(const RecordButtonInputs& inputs) {
    RecordButtonState state;
    // Both IDs must be present: two empty optionals compare equal, which would otherwise read as
    // recording with nothing selected.
    state.recordingHere =
        inputs.sessionDeviceID && inputs.selectedUDID && *inputs.sessionDeviceID == *inputs.selectedUDID;
    // An empty capability list counts as unknown rather than unsupported, so the button stays
    // usable until the device reports a list that lacks the feature.
    const bool unsupported = inputs.physicalDevice && !inputs.physicalDevice->capabilities.empty() &&
                             !inputs.physicalDevice->capabilities.contains(recordingCapability);
    // Also true when a session runs and nothing is selected, which disables the button.
    const bool otherRecording = inputs.sessionDeviceID && !state.recordingHere;
    state.isEnabled = !unsupported && !inputs.isSaving && !otherRecording;
    // Tested first, so the reason for a disabled button wins over the start and stop hints.
    if (unsupported) {
        std::string name = "this device";
        if (inputs.simulator)
            name = inputs.simulator->name;
        else if (inputs.physicalDevice)
            name = inputs.physicalDevice->name;
        state.hint = "Screen recording · not supported by " + name;
    } else if (state.recordingHere) {
        state.hint = "Stop recording (⌃⌥V)";
    } else {
        state.hint = "Record screen (⌃⌥V)";
    }
    return state;
}

// A missing name or start time means there is no running session, and the result is the saving
// state with name and elapsed left empty. RecordingBar::refresh passes two empty optionals for
// that case.
RecordingBarState buildRecordingBar(const std::optional<std::string>& name,
                                    std::optional<std::chrono::system_clock::time_point> started,
                                    std::chrono::system_clock::time_point now) {
    RecordingBarState state;
    if (!name || !started) {
        state.saving = true;
        state.title = "Saving recording…";
        return state;
    }
    state.title = "Recording";
    state.name = *name;
    // `now` is a parameter, so the result depends on the arguments alone. A wall clock can be set
    // back during a recording; a start 5 seconds ahead of `now` gives -5, which is raised to 0
    // before it is formatted.
    const double seconds = std::chrono::duration<double>(now - *started).count();
    state.elapsed = ScreenRecorder::elapsedText(std::max(0.0, seconds));
    return state;
}

// The order here is a contract with fillScreenshotOptions, which counts buttons and toggles
// separately. Moving, adding or removing an entry of either kind means changing the key list or
// the switch there as well.
std::vector<MenuEntry> buildScreenshotOptions(bool frame, bool cleanStatusBar, bool copy,
                                              const std::string& folderName) {
    using Kind = MenuEntry::Kind;
    return {
        {Kind::button, "Take Screenshot"},
        {Kind::button, "Copy Screenshot"},
        {Kind::divider, ""},
        {Kind::toggle, "Device Frame", frame},
        {Kind::toggle, "Clean Status Bar", cleanStatusBar},
        {Kind::toggle, "Copy to Clipboard", copy},
        {Kind::divider, ""},
        {Kind::button, "Screenshot Folder: " + folderName + "…"},
        {Kind::button, "Show Screenshots in Finder"},
    };
}

// One line per entry: a divider gives "---", a toggle that is on gives "[x] Device Frame", one
// that is off "[ ] Device Frame", and a button its bare title.
std::string dump(const std::vector<MenuEntry>& entries) {
    std::ostringstream out;
    for (const auto& entry : entries) {
        if (entry.kind == MenuEntry::Kind::divider)
            out << "---\n";
        else
            out << (entry.kind == MenuEntry::Kind::toggle ? (entry.isOn ? "[x] " : "[ ] ") : "")
                << entry.title << "\n";
    }
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

RecordButton::RecordButton(DeviceHubSelection& selection, ScreenRecorder& recorder, QWidget* parent)
    : QAbstractButton(parent)
    , selection_(selection)
    , recorder_(recorder) {
    setObjectName("record");
    setFocusPolicy(Qt::NoFocus);
    // One callback serves both observables, since refresh() reads everything again whichever of
    // them changed.
    auto changed = owner_.guarded([this] { refresh(); });
    subscriptions_.push_back(recorder_.session.subscribe(changed));
    subscriptions_.push_back(recorder_.isSaving.subscribe(changed));
    connect(this, &QAbstractButton::clicked, this, [this] { clickedNow(); });
    // Has to come before the hint is attached, because the hint's first text is taken from state_.
    // hint_ is still null during this call, which is why refresh() checks it.
    refresh();
    hint_ = HoverHint::attach(this, state_.hint, HintAlignment::leading);
}

RecordButton::~RecordButton() = default;

// Acts on the state last drawn. buildRecordButton disables the button while another device records
// or a save runs, so a click gets to toggle() only when that state had no session.
void RecordButton::clickedNow() {
    if (state_.recordingHere)
        recorder_.stop();
    else
        recorder_.toggle();
}

// Runs by itself on recorder changes only. The selection is read here but not subscribed to, so
// whoever changes it calls this or makes a new button.
void RecordButton::refresh() {
    RecordButtonInputs inputs;
    if (const auto& session = recorder_.session.get())
        inputs.sessionDeviceID = session->deviceID;
    inputs.isSaving = recorder_.isSaving.get();
    inputs.selectedUDID = selection_.selectedUDID();
    inputs.simulator = selection_.selectedSimulator();
    inputs.physicalDevice = selection_.selectedPhysicalDevice();
    state_ = buildRecordButton(inputs);
    // This sets the button's own flag; inside a disabled parent Qt keeps it disabled even when the
    // flag is true.
    setEnabled(state_.isEnabled);
    if (hint_)
        hint_->setText(state_.hint);
    update();
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // isEnabled() is the effective value, a disabled parent included, so the button fades with its
    // group as well as by its own state. The opacity applies to both glyphs below.
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QPointF centre = QRectF(rect()).center();
    // Stop glyph: an 18% red halo of radius 14 with an 11-unit rounded square on the same centre
    // (5.5 to each side), which fits the 33 by 34 size hint.
    if (state_.recordingHere) {
        painter.setPen(Qt::NoPen);
        QColor halo(255, 59, 48);
        halo.setAlphaF(0.18);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 14, 14);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawRoundedRect(QRectF(centre.x() - 5.5, centre.y() - 5.5, 11, 11), 3, 3);
        return;
    }
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.75);
    // The symbol is requested at 32 and drawn into a 16-unit square, which leaves detail for
    // high-density screens.
    painter.drawImage(QRectF(centre.x() - 8, centre.y() - 8, 16, 16),
                      symbols::symbolImage("record.circle", colour, 32));
}

namespace {

// The red circle with a white square that stops the recording.
class StopButton final : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName("stopRecording");
        setFixedSize(30, 30);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(QRectF(rect()));
        painter.setBrush(Qt::white);
        // Centred by the fixed size: (30 - 10) / 2 = 10 on each side. Changing the button's size
        // means moving this square.
        painter.drawRoundedRect(QRectF(10, 10, 10, 10), 3, 3);
    }
};

// The red mark shown while recording; RecordingBar hides it during a save, when the spinner takes
// its place.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(QRectF(rect()));
    }
};

// Plain text keeps a device name that contains markup characters from being rendered as rich text.
QLabel* label(int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setTextFormat(Qt::PlainText);
    QFont labelFont = text->font();
    labelFont.setPixelSize(pixelSize);
    labelFont.setWeight(weight);
    text->setFont(labelFont);
    return text;
}

} // namespace

// Builds the widgets for both looks at once, and refresh() switches between them by visibility.
// The subscriptions, the first refresh and the ticking come last because refresh() uses every one
// of the child pointers.
RecordingBar::RecordingBar(ScreenRecorder& recorder, tasks::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , recorder_(recorder)
    , clock_(clock) {
    setObjectName("recordingBar");
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 5, 0);
    row->setSpacing(10);
    dot_ = new Dot(this);
    spinner_ = new Spinner(this);
    row->addWidget(dot_);
    row->addWidget(spinner_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = label(12, QFont::DemiBold, this);
    title_->setObjectName("recordingTitle");
    name_ = label(11, QFont::Normal, this);
    name_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(name_);
    row->addLayout(texts);
    row->addStretch(1);
    elapsed_ = label(15, QFont::Medium, this);
    elapsed_->setObjectName("elapsed");
    QFont digits = elapsed_->font();
    // Digits of equal width keep the elapsed time from shifting sideways at each tick.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily("monospace");
    elapsed_->setFont(digits);
    row->addWidget(elapsed_);
    auto* stop = new StopButton(this);
    stop_ = stop;
    connect(stop, &QAbstractButton::clicked, this, [this] { recorder_.stop(); });
    HoverHint::attach(stop, "Stop recording (⌃⌥V)", HintAlignment::trailing);
    row->addWidget(stop);
    auto changed = owner_.guarded([this] { refresh(); });
    subscriptions_.push_back(recorder_.session.subscribe(changed));
    subscriptions_.push_back(recorder_.isSaving.subscribe(changed));
    refresh();
    // The loop in tick() has no end of its own, so owner_ holds the task.
    owner_.hold(tick());
}

RecordingBar::~RecordingBar() = default;

// `clock_` only paces the loop. The elapsed time is worked out afresh from the session's start at
// each refresh, so late ticks do not add up to an error.
tasks::Task<> RecordingBar::tick() {
    for (;;) {
        co_await owner_.sleep(clock_, std::chrono::seconds(1));
        refresh();
    }
}

// The presence of a session alone picks the look: with one, dot, name, time and stop button;
// without one, the spinner and the saving title.
void RecordingBar::refresh() {
    const auto& session = recorder_.session.get();
    state_ = session ? buildRecordingBar(session->name, session->started, std::chrono::system_clock::now())
                     : buildRecordingBar(std::nullopt, std::nullopt, std::chrono::system_clock::now());
    title_->setText(QString::fromStdString(state_.title));
    name_->setText(QString::fromStdString(state_.name));
    name_->setVisible(!state_.saving);
    elapsed_->setText(QString::fromStdString(state_.elapsed));
    elapsed_->setVisible(!state_.saving);
    dot_->setVisible(!state_.saving);
    stop_->setVisible(!state_.saving);
    spinner_->setVisible(state_.saving);
}

void RecordingBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit in on each side puts the 1-unit border on whole pixels instead of across two. At
    // the fixed height of 40 the area is 39 high, so the radius of 19.5 makes full half-circle
    // ends.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.8);
    painter.setBrush(fill);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
}

// Only appends, so a caller that reuses a menu has to clear it first. `selection` is captured by
// reference and must outlive the menu's actions.
void fillScreenshotOptions(QMenu* menu, DeviceHubSelection& selection) {
    const auto folder = ScreenshotSettings::folder();
    const auto entries =
        buildScreenshotOptions(ScreenshotSettings::frame(), ScreenshotSettings::cleanStatusBar(),
                               ScreenshotSettings::copy(), folder.filename().string());
    // In the order of the toggles in buildScreenshotOptions; a fourth toggle there needs a fourth
    // key here, or the index runs past the array.
    const char* const keys[] = {"screenshot.frame", "screenshot.cleanStatusBar", "screenshot.copy"};
    std::size_t toggle = 0;
    // Counts buttons only, dividers and toggles left out: take is 0, copy is 1, the folder chooser
    // is 2 and showing the folder is 3, although that last one is the ninth entry in the menu.
    std::size_t button = 0;
    for (const auto& entry : entries) {
        if (entry.kind == MenuEntry::Kind::divider) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(QString::fromStdString(entry.title));
        if (entry.kind == MenuEntry::Kind::toggle) {
            action->setCheckable(true);
            // Set before toggled is connected, so showing the stored value does not write it back
            // to the defaults.
            action->setChecked(entry.isOn);
            // `toggle++` runs once, when the lambda is made, so each action keeps its own key.
            QObject::connect(action, &QAction::toggled, menu, [key = std::string(keys[toggle++])](bool on) {
                platform::Defaults::shared().set(key, platform::PlistValue(on));
            });
            continue;
        }
        switch (button++) {
        case 0:
            QObject::connect(action, &QAction::triggered, menu,
                             [&selection] { DeviceHubShortcuts::takeScreenshot(selection, false); });
            break;
        case 1:
            QObject::connect(action, &QAction::triggered, menu,
                             [&selection] { DeviceHubShortcuts::takeScreenshot(selection, true); });
            break;
        case 2:
            QObject::connect(action, &QAction::triggered, menu, [] { ScreenshotSettings::chooseFolder(); });
            break;
        default:
            // The folder is read again at the click, so a folder chosen in the meantime is the one
            // opened.
            QObject::connect(action, &QAction::triggered, menu,
                             [] { platform::sharedOpener().open(ScreenshotSettings::folder()); });
            break;
        }
    }
}
