#pragma once

#include <functional>
#include <string>

#include <QColor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "app/cleaner/ui/StorageCleanerViews.h"

class QHBoxLayout;
class QLabel;
class QLayout;
class QVBoxLayout;

// Small pieces that the cleaner window's panes are made of.
namespace cleaner_ui::parts {

// A widget that paints a rounded rectangle behind its children and reports clicks and hovering.
class Card : public QWidget {
public:
    Card(double radius, QColor fill, QColor border, QWidget* parent = nullptr)
        : QWidget(parent)
        , radius_(radius)
        , fill_(fill)
        , border_(border) {
        setAttribute(Qt::WA_Hover);
    }
    std::function<void()> onClick;
    QColor hoverFill;
    bool hovering() const { return hovering_; }
    void setFill(QColor fill) {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(border_.alpha() > 0 ? QPen(border_, 1) : Qt::NoPen);
        painter.setBrush(hovering_ && hoverFill.isValid() ? hoverFill : fill_);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick();
    }

private:
    double radius_;
    QColor fill_;
    QColor border_;
    bool hovering_ = false;
};

// Outside texts (folder names, app names) are never read as markup.
QLabel* plainLabel(const std::string& text, const QFont& f, const QColor& c, QWidget* parent = nullptr);
QHBoxLayout* row(int spacing);
QVBoxLayout* column(int spacing);
QWidget* wrap(QLayout* layout, QWidget* parent = nullptr);
QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& f, const QColor& c,
                     bool wraps = true);
// The sidebar row: tile, title and detail, the selection-count badge.
QWidget* sidebarRow(const SidebarRowState& state, bool selected, std::function<void()> click);
// The row of one item: selection mark, icon, title with tag chips, second line, size.
QWidget* itemRow(const ItemRowState& state, std::function<void()> toggle);
// Gives a row made by itemRow the selection look of `state` (mark and background).
void restyleRow(QWidget* rowWidget, const ItemRowState& state);
// What a row shows apart from its selection look: rows with equal keys are restyled in place.
std::string rowsKey(const CategoryDetailState& state);

} // namespace cleaner_ui::parts
