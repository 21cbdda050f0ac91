#pragma once

#include <QWidget>

#include "platform/tasks/Observable.h"

class DeviceHubSelection;

// The root view of the side panel. It fills the panel window and draws within whatever frame the
// panel gets: the full column, or the narrow tab while the panel is collapsed. It reads the
// selection's collapsed state and device; the tools inside the column come later, so the full
// column is still an empty surface.
class DeviceHubPanelView final : public QWidget {
public:
    DeviceHubPanelView(DeviceHubSelection& selection, bool isDropTargeted, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DeviceHubSelection& selection_;
    bool isDropTargeted_ = false;
    tasks::Subject::Subscription collapsed_;
};
