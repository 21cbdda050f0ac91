#pragma once

#include <memory>

#include <QWidget>

#include "app/network/SetupGuide.h"
#include "app/network/SetupGuideViewState.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QTimer;

// The setup guide's window: draws SetupGuideViewState (rebuilt whenever a guide field it read
// changes) and sends its buttons to the guide. 580 × 600 points, floating, reused once made.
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void watch();

    SetupGuide& guide_;
    SetupGuideViewState shown_;
    bool hasShown_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* indicator_ = nullptr;
    QWidget* pageArea_ = nullptr; // clips the pages as they slide
    QWidget* page_ = nullptr;
    QWidget* leaving_ = nullptr; // the page sliding out, while a page change runs
    double slideStart_ = 0;
    QTimer* slideFrames_ = nullptr;
    QWidget* bar_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
