#pragma once

#include <QPushButton>
#include <QWidget>

#include "app/cleaner/CleanupHUD.h"

// The floating progress card: a frameless, translucent, always-on-top window that draws the HUD's
// mark, headline and detail line, with one button ("Cleaning…" while the job runs, "Done" after).
class CleanupHUDCard final : public QWidget {
public:
    explicit CleanupHUDCard(CleanupHUD& hud);

    // Reads the progress again (called on every change of it).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleanupHUD& hud_;
    QPushButton* button_;
    int spin_ = 0;
    tasks::Subject::Subscription titleSubscription_;
    tasks::Subject::Subscription phaseSubscription_;
};

// The panel that CleanupHUD shows; install() makes it the HUD's panel.
class CleanupHUDWindow final : public CleanupHUDPanel {
public:
    explicit CleanupHUDWindow(CleanupHUD& hud);
    ~CleanupHUDWindow() override;
    void present() override;
    void orderOut() override;
    QWidget* widget() const { return card_; }

    static void install();

private:
    CleanupHUDCard* card_;
};
