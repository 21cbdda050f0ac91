#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/push/ActionScaffoldViewModel.h"
#include "app/push/ActionWindowState.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The two simulator action windows, "Open URL" and "Send Push Notification", each acting on one
// app on one booted simulator. Each controller is made on first use and lives until the program
// ends; its window is made on the first show() and reused, and closing it only hides it, keeping
// what was typed. Main thread only.
class ActionWindows {
public:
    static ActionWindows& deepLink();
    static ActionWindows& push();

    ActionWindowKind kind() const { return kind_; }
    ActionWindowState& state() { return state_; }
    // Null before the first show().
    QWidget* window() const { return window_; }
    // Targets `app` (on `onUDID`, else the focused simulator, when it has the app there; else on
    // its first install) and brings the window to the front. The window keeps that target until
    // it is shown again or the user picks another app or simulator in it.
    void show(const SimulatorApp& app, const std::optional<std::string>& onUDID = std::nullopt);

    // The app list and the action model the windows read: the shared ones unless tests put
    // others in place; windows made before are made again on the next show(). And the simulator
    // that the windows target first.
    static void setModels(SimulatorApps* apps, SimulatorActions* actions);
    static void setTargetProvider(std::function<std::optional<std::string>()> provider);

private:
    explicit ActionWindows(ActionWindowKind kind)
        : kind_(kind) {}

    ActionWindowKind kind_;
    ActionWindowState state_;
    QPointer<QWidget> window_;
};

// The root view of one window: the shared scaffold (pickers, composer, presets, recent list) with
// the composer of its kind. Draws ActionScaffoldViewModel and writes edits into the state.
class ActionWindowView final : public QWidget {
public:
    ActionWindowView(ActionWindowKind kind, ActionWindowState& state, SimulatorApps& apps,
                     SimulatorActions& actions, QWidget* parent = nullptr);

    const ActionScaffoldViewModel& model() const { return model_; }
    std::string presetName() const { return presetName_; }
    void setPresetName(const std::string& name);
    // The send button's action (Open URL or Send Push) and Save Preset.
    void send();
    void savePreset();
    // Edit on a preset row.
    void load(const SimulatorActions::Kind& kind, const std::string& name);

    QComboBox* appPicker() const { return appPicker_; }
    QComboBox* simulatorPicker() const { return simulatorPicker_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLineEdit* urlField() const { return url_; }
    QLineEdit* presetField() const { return presetField_; }
    QPlainTextEdit* payloadEditor() const { return payload_; }

private:
    void refresh();
    void rebuildLists();

    ActionWindowKind kind_;
    ActionWindowState& state_;
    SimulatorApps& apps_;
    SimulatorActions& actions_;
    ActionScaffoldViewModel model_;
    bool drawnOnce_ = false;
    std::optional<SimulatorApp> drawnApp_; // whose icon is shown
    std::string presetName_;
    QLabel* icon_ = nullptr;
    QComboBox* appPicker_ = nullptr;
    QComboBox* simulatorPicker_ = nullptr;
    QLineEdit* url_ = nullptr;
    QPlainTextEdit* payload_ = nullptr;
    QLabel* validationSymbol_ = nullptr;
    QLabel* validationText_ = nullptr;
    QLineEdit* presetField_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QWidget* lists_ = nullptr;
    QVBoxLayout* listsLayout_ = nullptr;
    std::vector<tasks::Subject::Subscription> subscriptions_;
};
