#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QFrame>

class QHBoxLayout;
class QVBoxLayout;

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    bool on_ = false;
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

// One row of a group: icon, title (cut in the middle), subtitle, trailing control, and a divider
// unless it is the group's last row. 36 points high, 44 with a subtitle.
class SettingsRow final : public QWidget {
public:
    SettingsRow(const std::optional<std::string>& symbol, const std::string& title,
                const std::optional<std::string>& subtitle, bool isLast, QWidget* trailing = nullptr,
                QWidget* parent = nullptr);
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
