#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QWidget>

#include "app/cleaner/ui/StorageCleanerViews.h"

// The small drawn pieces the storage cleaner window is assembled from: the tinted category tile,
// capsules (safety badge, tag chip, sidebar badge), the chip button and symbol labels.
namespace cleaner_ui {

// A named colour of the view states in the current appearance (light or dark palette).
QColor color(const std::string& name);
// `c` at `opacity`.
QColor faded(QColor c, double opacity);

// The standard text styles, from the application font.
enum class TextStyle { largeTitle, title2, title3, headline, body, callout, subheadline, caption, caption2 };
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// A square tile with a rounded gradient of the tint and the symbol in white.
class CategoryIconWidget final : public QWidget {
public:
    CategoryIconWidget(std::string symbol, std::string tint, double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    std::string tint_;
    CategoryIconMetrics metrics_;
};

// A symbol and a text on a filled capsule.
class CapsuleLabel final : public QWidget {
public:
    CapsuleLabel(QString text, std::string symbol, QColor textColor, QColor fill, QFont font, int padX,
                 int padY, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::string symbol_;
    QColor textColor_;
    QColor fill_;
    int padX_;
    int padY_;
};

CapsuleLabel* makeSafetyBadge(const SafetyBadgeState& badge, QWidget* parent = nullptr);
CapsuleLabel* makeTagChip(const std::string& text, QWidget* parent = nullptr);

// A text on one line, cut to the width it is given with an ellipsis where `mode` puts it: it asks
// for the whole text's width but takes what is left, so a long name never widens what holds it.
// Line breaks in the text show as spaces. Drawn as written, never read as markup.
class OneLineLabel final : public QWidget {
public:
    OneLineLabel(const QString& text, const QFont& font, const QColor& color, Qt::TextElideMode mode,
                 QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The whole text, on one line.
    QString text() const { return text_; }
    // What shows at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    Qt::TextElideMode mode_;
};

// A text that wraps onto as many lines as it needs, at word boundaries and inside a word too long
// for one line (a long folder name), so it never widens what holds it. Drawn as written.
class WrappingLabel final : public QWidget {
public:
    WrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

// A button drawn as a chip: white on accent when active, primary on a faint capsule otherwise,
// the whole chip at 0.45 opacity while disabled. It keeps its whole label unless allowed to
// shrink; a shrinking chip cuts its label in the middle, keeping a count at its end.
class ChipButton final : public QPushButton {
public:
    // `label` is drawn as it is: an ampersand in it is no mnemonic.
    ChipButton(const QString& label, std::string symbol, bool active, QWidget* parent = nullptr);
    // Lets a row that is too narrow take width from this chip, down to its symbol and an ellipsis.
    void allowShrinking();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QString label() const { return label_; }
    bool isActive() const { return active_; }
    std::string symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    std::string symbol_;
    bool active_;
};

// A label showing one symbol at `pixels` in `color`.
QWidget* makeSymbol(const std::string& symbol, const QColor& color, int pixels, QWidget* parent = nullptr);

} // namespace cleaner_ui
