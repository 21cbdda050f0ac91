#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include "app/commands/Toast.h"

// The floating panel that shows toasts: borderless, translucent, above other windows (also those
// that come to the screen or forward while it shows), never focused, transparent to the mouse,
// made once and reused.
class ToastPanel final : public ToastSurface {
public:
    ToastPanel();
    ~ToastPanel() override;

    void present(const ToastContent& content) override;
    void animateAlpha(double alpha, std::chrono::milliseconds duration, std::function<void()> done) override;
    void orderOut() override;

    // The panel window (for tests and screenshots); null before the first toast.
    QWidget* window() const { return window_; }

    // Makes this panel the default toast surface of the application.
    static void install();

private:
    QWidget* window_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
};
