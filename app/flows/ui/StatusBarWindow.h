#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/commands/SimulatorApps.h"
#include "app/flows/StatusBarState.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

// The "Status Bar" window: edits the shared StatusBarState with a live preview and applies or
// clears the overrides. One window for the whole run; closing only hides it. Main thread only.
class StatusBarWindow : public QWidget {
public:
    static StatusBarWindow& shared();
    // Offers `devices`, preselects `selected` (nothing: all) and brings the window to the front.
    static void show(std::vector<SimulatorDevice> devices, const std::optional<SimulatorDevice>& selected);

    explicit StatusBarWindow(StatusBarState& state, QWidget* parent = nullptr);

    // Draws the state into the controls (also after a change made elsewhere).
    void refresh();

    QPushButton* applyButton() const { return apply_; }
    QPushButton* resetButton() const { return reset_; }
    QLabel* previewTimeLabel() const { return previewTime_; }
    QLabel* hintLabel() const { return hint_; }
    QLineEdit* timeField() const { return time_; }
    QComboBox* simulatorPicker() const { return simulator_; }

private:
    void observe();
    void edit(const std::function<void(DeviceTools::StatusBar&)>& change);

    StatusBarState& state_;
    bool refreshing_ = false;
    QLabel* previewTime_;
    QLabel* previewCarrier_;
    QLabel* previewNetwork_;
    QLabel* previewBars_;
    QLabel* previewBattery_;
    QComboBox* simulator_;
    QLineEdit* time_;
    QLabel* hint_;
    QComboBox* network_;
    QSpinBox* wifiBars_;
    QSpinBox* cellularBars_;
    QLineEdit* carrier_;
    QComboBox* battery_;
    QSlider* level_;
    QLabel* levelText_;
    QPushButton* apply_;
    QPushButton* reset_;
    std::vector<tasks::Subject::Subscription> subscriptions_;
};
