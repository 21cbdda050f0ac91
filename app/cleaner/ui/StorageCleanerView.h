#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPushButton>
#include <QWidget>

#include "app/cleaner/StorageCleanerModel.h"
#include "app/cleaner/ui/StorageCleanerViews.h"
#include "platform/tasks/Observable.h"

class QScrollArea;
class QToolBar;
class QAction;
class QVBoxLayout;

namespace cleaner_ui {

// The overview's donut: one sector per slice from twelve o'clock clockwise, the total in its
// centre; the pointer's position on the ring dims the other slices, a click opens the slice's
// category.
class DonutChart final : public QWidget {
public:
    DonutChart(StorageCleanerModel& model, QWidget* parent = nullptr);
    void setState(std::vector<Slice> slices, QString centre);
    // The chart's angle selection: bytes along the circle, or none.
    std::optional<double> selectedAngle() const { return selectedAngle_; }
    std::optional<Kind> hoveredKind() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    StorageCleanerModel& model_;
    std::vector<Slice> slices_;
    QString centre_;
    std::optional<double> selectedAngle_;
};

// The bar at the foot of the detail column: the selection's count and size and the review button.
class SelectionBar final : public QWidget {
public:
    SelectionBar(StorageCleanerModel& model, std::function<void()> review, QWidget* parent = nullptr);
    void refresh();
    QPushButton* reviewButton() const { return review_; }
    const SelectionBarState& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StorageCleanerModel& model_;
    std::function<void()> action_;
    SelectionBarState state_;
    QWidget* texts_ = nullptr;
    QPushButton* review_;
};

// The review sheet: what will be removed, the mode (Trash or delete at once), and the buttons.
// It changes nothing in the model itself; `confirm` and `cancel` are its presenter's.
class ConfirmationSheet final : public QWidget {
public:
    ConfirmationSheet(StorageCleanerModel& model, std::function<void(StorageCleanerModel::Mode)> confirm,
                      std::function<void()> cancel, QWidget* parent = nullptr);
    void refresh();
    StorageCleanerModel::Mode mode() const { return mode_; }
    void setMode(StorageCleanerModel::Mode mode);
    const ConfirmationSheetState& state() const { return state_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    StorageCleanerModel& model_;
    std::function<void(StorageCleanerModel::Mode)> confirm_;
    std::function<void()> cancel_;
    StorageCleanerModel::Mode mode_ = StorageCleanerModel::Mode::trash;
    ConfirmationSheetState state_;
    QVBoxLayout* layout_;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    tasks::Subject::Subscription subscription_;
};

// The window's root view: the sidebar (overview and the ten categories), the detail column (the
// overview or one category, the selection bar, the disclaimer) and the Rescan toolbar button. It
// keeps no state of its own and redraws from the model whenever the model changes.
class StorageCleanerView final : public QWidget {
public:
    // `review` is the selection bar's review action.
    StorageCleanerView(StorageCleanerModel& model, std::function<void()> review, QWidget* parent = nullptr);

    // Draws the model's current state now (changes are otherwise drawn on the next turn of the
    // event loop, once for a burst of changes).
    void refresh();

    QAction* rescanAction() const { return rescan_; }
    SelectionBar* selectionBar() const { return bar_; }
    const MainViewState& state() const { return state_; }
    // The detail content's dump (overview or category), as last drawn.
    const std::string& detailDump() const { return detailDump_; }
    // How many rows of the shown category have been made.
    std::size_t madeRows() const { return rowWidgets_.size(); }

private:
    void scheduleRefresh();
    void rebuildSidebar();
    void rebuildDetail();
    QWidget* overviewWidget(const OverviewState& state);
    QWidget* categoryWidget(const CategoryDetailState& state);
    void appendRows();
    void appendRowsNearEnd();
    // The header, texts, filter chip and quick selections of a category.
    QWidget* categoryTop(const CategoryDetailState& state);

    StorageCleanerModel& model_;
    MainViewState state_;
    std::string sidebarDump_;
    std::string detailDump_;
    std::string detailKey_;
    // The category's column while its rows are shown: its top part and one widget per row.
    QVBoxLayout* categoryLayout_ = nullptr;
    QWidget* categoryTop_ = nullptr;
    std::vector<QWidget*> rowWidgets_; // the rows made so far, a prefix of rowStates_
    std::vector<ItemRowState> rowStates_;
    std::vector<CleanupItem> rowItems_;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::string rowsKey_;
    bool scheduled_ = false;
    QToolBar* toolbar_;
    QAction* rescan_;
    QVBoxLayout* sidebar_;
    QScrollArea* scroll_;
    SelectionBar* bar_;
    tasks::Subject::Subscription modelSubscription_;
    tasks::Subject::Subscription savedSubscription_;
};

} // namespace cleaner_ui
