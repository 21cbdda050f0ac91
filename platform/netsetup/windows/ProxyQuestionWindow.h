#pragma once

#include <QWidget>

class QPushButton;

// The system's alert that asks whether the application may add proxy configurations: "Allow"
// (the default button) and "Don't Allow" write the answer to the stand-in system's state and close
// the alert; Escape answers "Don't Allow", as the cancel key of the platform's alert does. Closed
// with its title bar's close button, it goes without an answer, and the save that asked sees the
// question gone unanswered at once, never waiting on a question nobody sees. It also closes once
// the question is gone (answered with the `netsetup` command, or given up by the save that asked).
class ProxyQuestionWindow final : public QWidget {
    Q_OBJECT
public:
    ProxyQuestionWindow();

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void answer(bool allowed);
    void leave();
    void publishControls();

    QPushButton* allow_ = nullptr;
    QPushButton* deny_ = nullptr;
    bool placed_ = false;
    bool leaving_ = false;
};
