#pragma once

#include <memory>

#include <QWidget>

#include "app/network/SetupGuide.h"
#include "app/network/SetupGuideViewState.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void watch();

    SetupGuide& guide_;
    SetupGuideViewState shown_;
    bool hasShown_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* indicator_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* bar_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
