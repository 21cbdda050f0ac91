#pragma once

#include <QObject>

class QWidget;

namespace dialogs {

// Keeps a question the user must answer (an alert, a file panel, a prompt, a sheet) above every
// other window of the application while it shows: it opens on top of always-on-top windows (the
// progress card, toasts, the setup guide) and takes the keyboard, and a window that shows up or
// comes forward later does not cover it. So no key meant for another window reaches a question
// the user cannot see, and a Return meant for the question never lands on a window above it.
//
// Made before the question is first shown (it sets the question's window flags); a question
// without a modality becomes application-modal, a window-modal sheet stays window-modal and
// leaves the keyboard to the windows it does not block. The guard is a child of the question and
// goes with it (or earlier, when made on the stack after it). Main thread only.
class KeepAbove final : public QObject {
public:
    explicit KeepAbove(QWidget& question);
    ~KeepAbove() override;
    KeepAbove(const KeepAbove&) = delete;
    KeepAbove& operator=(const KeepAbove&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bringToFront();
    // Whether the question keeps `window` from taking input (its modality covers it).
    bool blocks(const QWidget* window) const;
    // The question's own menus, lists and tips stay where they open.
    bool isOwnPopup(const QWidget* window) const;

    QWidget& question_;
};

} // namespace dialogs
