#pragma once

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace testsupport {

// Runs `open`, which shows a modal window and returns when it closes, and plays the user: `user`
// is called with the window on the event loop until it answers true (it ends the window or leaves
// it for `open` to finish). A window still up after a generous time is closed. Answers whether
// `user` finished.
inline bool answerModal(const std::function<void()>& open, const std::function<bool(QWidget*)>& user) {
    bool done = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* window = QApplication::activeModalWidget();
        if (window != nullptr && !done)
            done = user(window);
    });
    poll.start(10);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* window = QApplication::activeModalWidget())
            window->close();
    });
    giveUp.start(30000);
    open();
    return done;
}

// The texts of the visible wrapping labels of `window` that are shorter than their text needs at
// their width: lines of them are cut off.
inline QStringList cutLabels(const QWidget* window) {
    QStringList cut;
    for (const auto* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->wordWrap() &&
            label->height() < label->heightForWidth(label->width()))
            cut << label->text();
    return cut;
}

} // namespace testsupport
