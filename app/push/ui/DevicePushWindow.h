#pragma once

#include <QPointer>
#include <QWidget>

#include "app/push/DevicePushState.h"
#include "app/push/DevicePushViewModel.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QFrame;

// The window "Send Push Notification to <device>": sends one push to an app on a connected device
// through the push service. Made on the first show(), reused afterwards; closing it only hides
// it, and what was typed stays. Main thread only.
class DevicePushWindow {
public:
    static DevicePushWindow& shared();

    DevicePushState& state() { return state_; }
    // Null before the first show().
    QWidget* window() const { return window_; }
    // Shows the window for `device` and reloads its apps.
    void show(const PhysicalDevice& device);
    // The load that the last show() started (tests wait on it).
    const tasks::Task<>& lastLoad() const { return lastLoad_; }

private:
    DevicePushState state_;
    QPointer<QWidget> window_;
    tasks::Task<> lastLoad_;
};

// The window's root view: draws DevicePushViewModel of its state and writes what the user edits
// back into the state.
class DevicePushView final : public QWidget {
public:
    explicit DevicePushView(DevicePushState& state, QWidget* parent = nullptr);

    // The model drawn last.
    const DevicePushViewModel& model() const { return model_; }
    // Runs Send Push (what the button and Return in the token field do) when it is enabled.
    void send();
    QPushButton* sendButton() const { return sendButton_; }
    QToolButton* tokenHelpButton() const { return helpButton_; }
    QFrame* tokenHelpPopover() const { return popover_; }

private:
    void refresh();
    void toggleTokenHelp();

    DevicePushState& state_;
    DevicePushViewModel model_;
    QLabel* keySymbol_ = nullptr;
    QLabel* keyTitle_ = nullptr;
    QLabel* keyDetail_ = nullptr;
    QPushButton* keyButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QComboBox* appPicker_ = nullptr;
    QLabel* loading_ = nullptr;
    QLineEdit* token_ = nullptr;
    QToolButton* helpButton_ = nullptr;
    QFrame* popover_ = nullptr;
    QLabel* tokenProblem_ = nullptr;
    QButtonGroup* environment_ = nullptr;
    QPlainTextEdit* payload_ = nullptr;
    QLabel* validationSymbol_ = nullptr;
    QLabel* validationText_ = nullptr;
    QLabel* sending_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    std::vector<tasks::Subject::Subscription> subscriptions_;
    tasks::Task<> sendTask_;
};
