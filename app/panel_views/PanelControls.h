#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <vector>

class QHBoxLayout;
class QLayout;
class QMenu;
class QVBoxLayout;

// Takes a section's drawn content out of its layout and deletes it later: the click or menu
// choice that caused the rebuild is still being delivered to one of its children. Leaves
// `content` null.
void retireContent(QLayout* layout, QWidget*& content);

// The menu opened from `view` (one whose parent chain reaches it) that is open now, else null.
// Every menu of the panel's views is parented to the control that opens it.
QMenu* openMenuOf(const QWidget* view);

// How a panel view redraws: a redraw that would tear down a menu the user has open waits until
// that menu has closed (the user is choosing from it, and a menu opened by a button runs a nested
// event loop in which a deleted menu would be used after it is freed). Only the latest request is
// kept. Main thread only.
class RedrawWhenMenusClosed {
public:
    explicit RedrawWhenMenusClosed(QWidget* view)
        : view_(view) {}
    RedrawWhenMenusClosed(const RedrawWhenMenusClosed&) = delete;
    RedrawWhenMenusClosed& operator=(const RedrawWhenMenusClosed&) = delete;
    ~RedrawWhenMenusClosed() { *alive_ = false; }

    // Runs `redraw` now when no menu of the view is open, else once none is.
    void request(std::function<void()> redraw);
    // Drops a waiting request.
    void cancel() { pending_ = nullptr; }
    bool isWaiting() const { return static_cast<bool>(pending_); }

private:
    void runOrWait();

    QWidget* view_;
    std::function<void()> pending_;
    bool waiting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The control inside `view` that has the keyboard focus (its window's focus widget, so also while
// another window is active), noted before the view redraws and given the focus back after: the
// same widget when the redraw kept it, else the one drawn in its place (the control of the same
// type and names, at the same place among its likes). A text field keeps its cursor and selection
// when its text is the one it had. Nothing happens when the focus was elsewhere or the control is
// no longer drawn. Main thread only.
class KeptFocus {
public:
    explicit KeptFocus(QWidget* view);
    void restore() const;

private:
    QPointer<QWidget> view_;
    QPointer<QWidget> focused_;
    std::vector<QString> names_;
    std::size_t place_ = 0;
    QString text_;
    int cursor_ = 0;
    int selectionStart_ = -1;
    int selectionLength_ = 0;
};

// The view state a panel view has drawn. show() draws a state only when it differs from the one
// drawn (or waiting to be), and through RedrawWhenMenusClosed, so a change that leaves what the
// view shows alone rebuilds nothing and no rebuild takes away a menu the user has open. `draw`
// builds the content from the view's current state, which is the latest one shown. A redraw keeps
// the focused control (KeptFocus), so what the user types in stays where it goes.
template <typename State> class DrawnState {
public:
    DrawnState(QWidget* view, std::function<void()> draw)
        : view_(view)
        , redraw_(view)
        , draw_(std::move(draw)) {}

    void show(const State& state) {
        if (wanted_ && *wanted_ == state)
            return;
        wanted_ = state;
        if (drawn_ && *drawn_ == state) {
            redraw_.cancel();
            return;
        }
        redraw_.request([this] {
            const KeptFocus focus(view_);
            drawn_ = wanted_;
            draw_();
            focus.restore();
        });
    }
    // The state drawn now, absent before the first drawing.
    const std::optional<State>& drawn() const { return drawn_; }
    bool isWaiting() const { return redraw_.isWaiting(); }

private:
    QWidget* view_;
    RedrawWhenMenusClosed redraw_;
    std::function<void()> draw_;
    std::optional<State> drawn_;
    std::optional<State> wanted_;
};

// A plain, centred, word-wrapped text at `pixelSize`, semibold when `bold`.
QLabel* centredTextLabel(const std::string& text, int pixelSize, bool bold, QWidget* parent);

// The small kit the panel's sections are built from, so they share one look. None keeps state of
// its own: callers set texts, enabled and on states from their view state on every rebuild.

// The capsule strip of the simulator bar holding icon buttons side by side.
class GlassGroup final : public QFrame {
public:
    explicit GlassGroup(QWidget* parent = nullptr);
    void add(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* layout_;
};

// The thin vertical line between groups of tool buttons in a GlassGroup.
class GlassSeparator final : public QWidget {
public:
    explicit GlassSeparator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The circular icon button of the tool row: its symbol, tinted with the accent colour on a filled
// circle while on, half transparent while disabled.
class ToolButton final : public QAbstractButton {
public:
    ToolButton(const std::string& symbol, QWidget* parent = nullptr);
    void setSymbol(const std::string& symbol);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;
    // A menu that a click opens, or with `onHold` one that opens when the button is held down
    // (then a plain click still runs the button's action). The button owns the menu.
    void setMenu(QMenu* menu, bool onHold = false);
    QMenu* menu() const { return menu_; }
    void showMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::string symbol_;
    bool on_ = false;
    QMenu* menu_ = nullptr;
    bool onHold_ = false;
    bool held_ = false;
};

// One line of plain text that takes the width its layout gives it and cuts the text to fit, with
// an ellipsis where `mode` says; it asks for the whole text's width and can shrink to almost none.
// With word wrap on it never cuts: it wraps onto as many lines as the text needs.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const std::string& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
    // The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

// A rounded group of rows.
class SettingsGroup final : public QFrame {
public:
    explicit SettingsGroup(QWidget* parent = nullptr);
    void add(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// One row of a group: icon, title, subtitle, trailing control, and a divider unless it is the
// group's last row. 36 points high, 44 with a subtitle. The trailing control keeps its size; the
// title (cut in the middle) and the subtitle (cut at its end) take what width is left, so a row
// is never wider than its group whatever the names. With `subtitleUnderTrailing` the trailing
// control sits on the title's line and the subtitle runs on below it to the row's end, so that a
// long subtitle keeps its end where only the title is cut.
class SettingsRow final : public QWidget {
public:
    SettingsRow(const std::optional<std::string>& symbol, const std::string& title,
                const std::optional<std::string>& subtitle, bool isLast, QWidget* trailing = nullptr,
                QWidget* parent = nullptr, bool subtitleUnderTrailing = false);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasSubtitle_;
    bool isLast_;
};

// A tappable row with a chevron: a SettingsRow inside a plain button.
class ActionRow final : public QAbstractButton {
public:
    ActionRow(const std::string& symbol, const std::string& title, bool isLast, std::function<void()> action,
              QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    SettingsRow* row_;
};

// A compact pop-up menu that shows its current value and a small up-down chevron; it takes the
// size of its value and never stretches. The caller fills menu() with the items.
class ValueMenu final : public QPushButton {
public:
    explicit ValueMenu(const std::string& value, QWidget* parent = nullptr);
    QMenu* itemMenu() const { return menu_; }
    std::string value() const { return value_; }
    // The value as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string value_;
    QMenu* menu_;
};

// Capsule-shaped segmented choices. It never changes its selection itself: a click calls `select`
// with the option's value (also for the selected one), and the caller draws a new Segments with
// the new selection.
class Segments final : public QWidget {
public:
    struct Option {
        std::string title;
        std::string value;
    };
    Segments(std::vector<Option> options, std::optional<std::string> selection,
             std::function<void(const std::string&)> select, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The panel's text button: caption-sized, white on the accent colour when prominent, else primary
// text on a faint fill; half transparent while disabled, three quarters while pressed.
class PanelButton final : public QPushButton {
public:
    PanelButton(const std::string& title, bool prominent, QWidget* parent = nullptr);
    void setProminent(bool prominent);
    bool isProminent() const { return prominent_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool prominent_;
};

// A plain button whose label is a whole SettingsRow (the row's every point takes the click); in
// the accent colour for the rows that expand or collapse a list.
class RowButton final : public QAbstractButton {
public:
    RowButton(SettingsRow* row, bool accent, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    SettingsRow* row_;
};

// The small indeterminate progress indicator of rows and of the recording bar.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
