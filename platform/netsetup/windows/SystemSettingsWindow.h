#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

// The stand-in System Settings window, at its "Login Items & Extensions" pane: the application's
// network extension with its Allow switch, the application's proxy configuration, and the
// tunnel with its SOCKS5 port. It follows the stand-in system's state as it changes (the
// application, the `netsetup` command, a tunnel that ends) and writes the switch to it.
class SystemSettingsWindow final : public QWidget {
    Q_OBJECT
public:
    SystemSettingsWindow();

    void refresh();

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void allow(bool on);
    void publishControls();

    QCheckBox* allowSwitch_ = nullptr;
    QLabel* extensionNote_ = nullptr;
    QLabel* proxyLine_ = nullptr;
    QLabel* tunnelLine_ = nullptr;
    bool placed_ = false;
};
