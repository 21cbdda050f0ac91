#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "app/commands/AppDetails.h"

class QLabel;

// The App Info rows of an app's submenu. A row copies its text to the clipboard when clicked and
// shows that it did for 1.2 s, while the menu stays open; it draws the menu's highlight itself.
// Made in code only. Main thread only.

// One fact of the app: an icon, a title and one right-aligned value per line; 330 points wide,
// 22 + 17 × (values − 1) high. A row that is not copyable ignores clicks and never highlights.
class CopyRowView : public QWidget {
public:
    CopyRowView(const std::string& title, std::vector<std::string> values, bool copyable,
                const std::string& symbol, QWidget* parent = nullptr);

    const std::vector<std::string>& values() const { return values_; }
    bool copyable() const { return copyable_; }
    QLabel* titleLabel() const { return titleLabel_; }
    const std::vector<QLabel*>& valueLabels() const { return valueLabels_; }
    // A number that changes whenever the icon is given a new picture (the "same image" test of
    // the delayed restore compares it).
    int iconGeneration() const { return iconGeneration_; }
    bool showsCopyFeedback() const;
    bool isHighlighted() const { return hovered_; }

    // The feedback's length.
    static constexpr std::chrono::milliseconds feedback{1200};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setIcon(const QIcon& icon);
    void updateColors();
    void endCopyFeedback(int generation);

    std::vector<std::string> values_;
    bool copyable_;
    QLabel* icon_;
    QLabel* titleLabel_;
    std::vector<QLabel*> valueLabels_;
    QIcon originalImage_;
    bool drawnHighlight_ = false;
    bool hovered_ = false;
    std::chrono::steady_clock::time_point copiedUntil_{};
    int iconGeneration_ = 0;
};

// One entitlement: its display name, its key, and its values (bulleted when more than one, at
// most twelve, then "…and N more"); 400 points wide. A click copies
// "<key> = <values joined by ", ">" and shows "Copied ✓" in place of the name for 1.2 s.
class EntitlementRowView : public QWidget {
public:
    explicit EntitlementRowView(const AppDetails::Entitlement& entitlement, QWidget* parent = nullptr);

    const std::string& copyText() const { return copyText_; }
    QLabel* nameLabel() const { return nameLabel_; }

    QLabel* keyLabel() const { return keyLabel_; }

    static std::string copyTextOf(const AppDetails::Entitlement& entitlement);
    // The lines under the key: each value, or "•  " and each when there are several, then
    // "…and N more" for those beyond the first twelve.
    static std::vector<std::string> valueLines(const AppDetails::Entitlement& entitlement);
    static constexpr std::size_t maximumValues = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string copyText_;
    QLabel* nameLabel_;
    QLabel* keyLabel_;
    std::string name_;
    bool hovered_ = false;
};
