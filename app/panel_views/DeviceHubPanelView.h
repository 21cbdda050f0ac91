#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QGraphicsBlurEffect>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/panel_views/PanelControls.h"
#include "app/panel_views/PanelViewState.h"
#include "platform/tasks/Observable.h"
#include "platform/tasks/Owner.h"

class DeviceHubSelection;
class HoverHint;
class PhysicalDevices;
class QMimeData;
class QStackedLayout;
class QVBoxLayout;
class SimulatorApps;
class SimulatorBar;

// The look of the panel's content while something is dragged over it: blurred by the effect's
// blur radius and drawn at `opacity`.
class DragOverEffect final : public QGraphicsBlurEffect {
public:
    DragOverEffect(double blurRadius, double opacity, QObject* parent = nullptr);
    double opacity() const { return opacity_; }

protected:
    void draw(QPainter* painter) override;

private:
    double opacity_;
};

// The root view of the side panel. It fills the panel window and draws the panel's visible shape
// (the window itself is transparent): the narrow collapsed tab, or the full column with the
// simulator bar, the section for the selected device or app (or an empty state) and the drop hint.
// The whole panel takes drops of files and links: while a drag is over it the content blurs and
// dims under a highlight naming the device the drop goes to; a drop hands the dropped URLs, in drag
// order, to the drop handler.
//
// Main thread only. The selection and the device lists must outlive the view.
class DeviceHubPanelView final : public QWidget {
public:
    using DropHandler = std::function<void(const std::vector<QUrl>& urls)>;

    DeviceHubPanelView(DeviceHubSelection& selection, SimulatorApps& simulators, PhysicalDevices& devices,
                       QWidget* parent = nullptr);
    ~DeviceHubPanelView() override;

    // What a drop is handed to; without one a drop is accepted and nothing happens.
    static void setDropHandler(DropHandler handler);

    // The dropped items as URLs, in order: every URL the data carries, else its text when that is
    // a URL with a scheme once trimmed. Unreadable items are skipped.
    static std::vector<QUrl> urls(const QMimeData& data);

    PanelViews::RootViewInputs inputs() const;
    const PanelViews::RootViewState& state() const { return state_; }
    SimulatorBar* simulatorBar() const { return bar_; }
    void setDropTargeted(bool targeted);
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void draw();
    void rebuildContent();

    DeviceHubSelection& selection_;
    SimulatorApps& simulators_;
    PhysicalDevices& devices_;
    bool isDropTargeted_ = false;
    PanelViews::RootViewState state_;
    QWidget* column_ = nullptr;
    SimulatorBar* bar_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* highlight_ = nullptr;
    // The collapsed tab's hover help; none while the full panel shows.
    QPointer<HoverHint> tabHint_;
    std::string contentKey_;
    std::vector<QPointer<QWidget>> retired_;
    // The root's state with the key of the content it shows.
    DrawnState<std::pair<PanelViews::RootViewState, std::string>> drawing_{this, [this] { draw(); }};
    tasks::Follower follower_;
};
