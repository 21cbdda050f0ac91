#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "app/flows/AppTermination.h"

class QLabel;

// The small window that says what a quit is waiting for ("Saving the recording before
// quitting…"): shown while the quit waits, hidden when it ends. Main thread only; `waiting`
// outlives it.
class QuitProgressWindow final : public QWidget {
public:
    explicit QuitProgressWindow(const tasks::Observable<std::optional<AppTermination::QuitWait>>& waiting,
                                QWidget* parent = nullptr);
    // Makes the window of the whole run, following AppTermination::waiting().
    static void install();

    QString title() const;
    QString detail() const;

private:
    void refresh();

    const tasks::Observable<std::optional<AppTermination::QuitWait>>& waiting_;
    QLabel* title_;
    QLabel* detail_;
    tasks::Subject::Subscription subscription_;
};
