#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "platform/tasks/Clock.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class DeviceHubSelection;
class HoverHint;
class QLabel;
class QMenu;
class ScreenRecorder;

namespace PanelViews {

// What the record button is drawn from.
struct RecordButtonInputs {
    std::optional<std::string> sessionDeviceID; // the running recording's device
    bool isSaving = false;
    std::optional<std::string> selectedUDID;
    std::optional<SimulatorDevice> simulator;
    std::optional<PhysicalDevice> physicalDevice;
};

struct RecordButtonState {
    bool recordingHere = false; // the stop glyph instead of "record.circle"
    bool isEnabled = true;
    std::string hint;
    bool operator==(const RecordButtonState&) const = default;
};

RecordButtonState buildRecordButton(const RecordButtonInputs& inputs);

// The capsule under the tool row: a running recording with its elapsed time, or the save.
struct RecordingBarState {
    bool saving = false;
    std::string title; // "Recording" or "Saving recording…"
    std::string name;  // the recorded device
    std::string elapsed;
    bool operator==(const RecordingBarState&) const = default;
};

RecordingBarState buildRecordingBar(const std::optional<std::string>& name,
                                    std::optional<std::chrono::system_clock::time_point> started,
                                    std::chrono::system_clock::time_point now);

// The entries of the screenshot tool's options menu, in order; an empty title is a divider.
struct MenuEntry {
    enum class Kind { button, toggle, divider };
    Kind kind = Kind::button;
    std::string title;
    bool isOn = false;
    bool operator==(const MenuEntry&) const = default;
};

std::vector<MenuEntry> buildScreenshotOptions(bool frame, bool cleanStatusBar, bool copy,
                                              const std::string& folderName);
std::string dump(const std::vector<MenuEntry>& entries);

} // namespace PanelViews

// Starts or stops the recording of the panel's device; a stop glyph while that device records.
// Disabled for a device that cannot record, while saving and while another device records.
// Main thread only; the selection and the recorder outlive it.
class RecordButton final : public QAbstractButton {
public:
    RecordButton(DeviceHubSelection& selection, ScreenRecorder& recorder, QWidget* parent = nullptr);
    ~RecordButton() override;
    const PanelViews::RecordButtonState& state() const { return state_; }
    void refresh();
    QSize sizeHint() const override { return {33, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void clickedNow();

    DeviceHubSelection& selection_;
    ScreenRecorder& recorder_;
    PanelViews::RecordButtonState state_;
    HoverHint* hint_ = nullptr;
    std::vector<tasks::Subject::Subscription> subscriptions_;
    tasks::Owner owner_;
};

// The recording capsule: a pulsing dot, "Recording", the device's name, the elapsed time (ticking
// every second on `clock` from the session's start) and a stop button; or a spinner with "Saving
// recording…". Shown by the simulator bar while a recording runs or is being saved.
class RecordingBar final : public QWidget {
public:
    RecordingBar(ScreenRecorder& recorder, tasks::Clock& clock = tasks::Clock::shared(),
                 QWidget* parent = nullptr);
    ~RecordingBar() override;
    const PanelViews::RecordingBarState& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    tasks::Task<> tick();

    ScreenRecorder& recorder_;
    tasks::Clock& clock_;
    PanelViews::RecordingBarState state_;
    QLabel* title_;
    QLabel* name_;
    QLabel* elapsed_;
    QWidget* dot_;
    QWidget* stop_;
    QWidget* spinner_;
    std::vector<tasks::Subject::Subscription> subscriptions_;
    tasks::Owner owner_;
};

// Fills `menu` with the screenshot options, reading the settings now.
void fillScreenshotOptions(QMenu* menu, DeviceHubSelection& selection);
