#pragma once

#include <QPushButton>
#include <QWidget>

#include "app/cleaner/CleanupHUD.h"

class QVariantAnimation;

// The card's one button: a capsule, filled with the accent colour and labelled in white when
// prominent (the job has ended), faint with a secondary label otherwise; the change between the
// two eases out over 0.2 s.
class CleanupHUDButton final : public QPushButton {
public:
    explicit CleanupHUDButton(QWidget* parent = nullptr);
    void setProminent(bool prominent);
    bool isProminent() const { return prominent_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool prominent_ = false;
    double blend_ = 0; // 0 plain, 1 prominent
    QVariantAnimation* animation_;
};

// The floating progress card: a frameless, translucent, always-on-top window that draws the HUD's
// mark, headline and detail line, with one button ("Cleaning…" while the job runs, "Done" after).
class CleanupHUDCard final : public QWidget {
public:
    explicit CleanupHUDCard(CleanupHUD& hud);

    // Reads the progress again (called on every change of it).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Return and Enter press the default button, as in a dialog: the card is a plain window, where
    // Qt gives a default button no keys of its own.
    void keyPressEvent(QKeyEvent* event) override;

private:
    CleanupHUD& hud_;
    CleanupHUDButton* button_;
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
