#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QWidget>

#include "app/network/SetupGuide.h"
#include "app/network/SetupGuideViewState.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QTimer;
class PrimaryButton;
class StepButton;
namespace guidemotion {
class DesktopMotionWatch;
}

// The setup guide's window: draws SetupGuideViewState (rebuilt whenever a guide field it read
// changes) and sends its buttons to the guide. 580 × 600 points, floating, reused once made;
// dragging its background moves it. While shown it follows the desktop's Reduce Motion setting.
class SetupGuideWidget final : public QWidget {
    Q_OBJECT
public:
    explicit SetupGuideWidget(SetupGuide& guide, QWidget* parent = nullptr);
    ~SetupGuideWidget() override;

    // Makes the guide's windows this widget (the application calls it once at start-up).
    static void install();

    // Redraws from the guide now (also done by itself on every change).
    void render();
    // Moves a running page change to the shared clock's present (the frame timer does it too).
    void animate();
    bool isSliding() const { return leaving_ != nullptr; }
    // Whether the desktop's Reduce Motion setting is being watched (while the window shows).
    bool watchesDesktopMotion() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void watch();

    SetupGuide& guide_;
    SetupGuideViewState shown_;
    bool hasShown_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* indicator_ = nullptr;
    std::array<StepButton*, 3> stepButtons_{};
    QWidget* pageArea_ = nullptr; // clips the pages as they slide
    QWidget* page_ = nullptr;
    QWidget* leaving_ = nullptr; // the page sliding out, while a page change runs
    double slideStart_ = 0;
    QTimer* slideFrames_ = nullptr;
    QWidget* bar_ = nullptr;
    PrimaryButton* primary_ = nullptr;
    // When the shown page's own step turned confirmed while it showed: its check mark grows in.
    std::optional<double> statusConfirmedAt_;
    // Where the pointer held the window, while the background is dragged by hand.
    std::optional<QPoint> dragOffset_;
    guidemotion::DesktopMotionWatch* motionWatch_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
