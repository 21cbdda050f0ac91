/*
 * Shows the panel either as a collapsed tab, painted directly, or as a column of bar, content and
 * footer widgets, and accepts dropped URLs. Changes to the followed inputs and to the drag state
 * lead to refresh(), which computes the view state and a key naming the content, and draw() brings
 * the widgets in line with both. The content is rebuilt only for a new column or a changed key, so
 * other changes leave its widgets in place. Replaced widgets are hidden at once but deleted later,
 * because a click inside them may have caused the change. Drops pass through urls() to one handler
 * shared by the views.
 */
#include "app/panel_views/DeviceHubPanelView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/commands/Permissions.h"
#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/panel_views/AppActionsSection.h"
#include "app/panel_views/AppHeader.h"
#include "app/panel_views/DropHighlight.h"
#include "app/panel_views/HoverHint.h"
#include "app/panel_views/NetworkSection.h"
#include "app/panel_views/PanelControls.h"
#include "app/panel_views/PermissionsSection.h"
#include "app/panel_views/PhysicalDeviceSection.h"
#include "app/panel_views/SimulatorBar.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/symbols/SymbolIcons.h"

using namespace PanelViews;

namespace {

// A local static is made on first use, so the handler can be set before a view exists. It is empty
// until then, which dropEvent() tests for.
DeviceHubPanelView::DropHandler& dropHandler() {
    static DeviceHubPanelView::DropHandler handler;
    return handler;
}

QColor panelBackground(const QWidget* widget) {
    // Lightness runs from 0 to 255 and 128 parts dark from light themes: a window colour of
    // lightness 30 gives the dark grey, one of 240 the light grey.
    return widget->palette().color(QPalette::Window).lightness() < 128
               ? QColor::fromRgbF(0.13, 0.13, 0.13)
               : QColor::fromRgbF(0.925, 0.925, 0.925);
}

QLabel* symbolLabel(const std::string& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Drawn at twice the size and scaled down smoothly: a size of 12 asks for 24 pixels. The
    // aspect ratio is kept, so an image of 24 by 18 would end as 12 by 9.
    label->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, color, size * 2))
                         .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A vertical scroll area without scroll bars and without a background of its own.
QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, so the sections lay themselves out to the panel
    // instead of running past an edge that has no scroll bar.
    area->setWidgetResizable(true);
    // Cleared through the palette: a style sheet's clear background is drawn black when the
    // content is drawn through the drag effect.
    QPalette clear = area->palette();
    // Children inherit this palette, so the content's window brush is clear as well.
    clear.setBrush(QPalette::Window, Qt::transparent);
    area->setPalette(clear);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The area takes ownership of the content. The content must have its layout by now, since Qt
    // does not show a widget whose layout is added after this call.
    area->setWidget(content);
    return area;
}

// What the content is built for: a new device or app gets new sections with fresh state.
std::string contentKey(const RootViewState& state, const RootViewInputs& inputs,
                       const std::optional<std::string>& udid) {
    // Reads `physicalDevice`, `app` and `emptyState` without testing them, so `state` must have
    // been built from these same `inputs`. Only IDs enter the device and app keys: new details of
    // the same device keep its sections. The empty content has no ID, so its texts are the key.
    switch (state.content) {
    case PanelContent::physicalDevice:
        return "device " + inputs.physicalDevice->id;
    case PanelContent::app:
        return "app " + udid.value_or("") + " " + inputs.app->id;
    case PanelContent::empty:
        return "empty " + state.emptyState->title + state.emptyState->description + " " + state.footer;
    case PanelContent::collapsedTab:
        break;
    }
    return "tab";
}

} // namespace

void DeviceHubPanelView::setDropHandler(DropHandler handler) {
    dropHandler() = std::move(handler);
}

// Keeps the order of the dropped URLs and skips those without a scheme. Text is only a fallback,
// read when the URL list yields nothing usable.
std::vector<QUrl> DeviceHubPanelView::urls(const QMimeData& data) {
    std::vector<QUrl> result;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls())
            if (url.isValid() && !url.scheme().isEmpty())
                result.push_back(url);
        if (!result.empty())
            return result;
    }
    if (data.hasText()) {
        // The whole text must be one URL. Outer blanks are trimmed, while strict parsing refuses a
        // blank inside. A plain word such as "hello" parses as a relative URL, and the scheme test
        // below drops it.
        const QUrl url(data.text().trimmed(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            result.push_back(url);
    }
    return result;
}

// A widget can have only one graphics effect, so the blur and the fading are combined in this one.
DragOverEffect::DragOverEffect(double blurRadius, double opacity, QObject* parent)
    : QGraphicsBlurEffect(parent)
    , opacity_(opacity) {
    setBlurRadius(blurRadius);
}

void DragOverEffect::draw(QPainter* painter) {
    painter->save();
    // Multiplied rather than set, so an opacity already on the painter still counts: 0.5 outside
    // and 0.4 here give 0.2. The save and restore keep it from reaching later drawing.
    painter->setOpacity(painter->opacity() * opacity_);
    QGraphicsBlurEffect::draw(painter);
    painter->restore();
}

DeviceHubPanelView::DeviceHubPanelView(DeviceHubSelection& selection, SimulatorApps& simulators,
                                       PhysicalDevices& devices, QWidget* parent)
    : QWidget(parent)
    , selection_(selection)
    , simulators_(simulators)
    , devices_(devices) {
    // With both directions ignored, the size hint of the content does not drive the panel's size
    // in a layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAcceptDrops(true);
    // What the root view shows is derived from its inputs alone; reading them under the follower
    // makes every value they are computed from count, now and as they grow.
    follower_.follow([this] { (void)inputs(); }, [this] { refresh(); });
}

DeviceHubPanelView::~DeviceHubPanelView() {
    // Content taken out but not yet deleted goes with the view.
    for (const auto& old : retired_)
        delete old.data();
}

// Serves two callers: the follower, which learns from these reads what to watch, and refresh(),
// which uses the values. An input read elsewhere would not be watched through this function.
RootViewInputs DeviceHubPanelView::inputs() const {
    RootViewInputs inputs;
    inputs.isCollapsed = selection_.isCollapsed();
    inputs.isDropTargeted = isDropTargeted_;
    inputs.simulator = selection_.selectedSimulator();
    inputs.physicalDevice = selection_.selectedPhysicalDevice();
    inputs.app = selection_.selectedApp();
    inputs.hostName = DeviceHubTracker::hostDisplayName();
    return inputs;
}

void DeviceHubPanelView::setDropTargeted(bool targeted) {
    // Without this test, a drop or leave event that changes nothing would still cause a refresh.
    if (targeted == isDropTargeted_)
        return;
    isDropTargeted_ = targeted;
    refresh();
}

void DeviceHubPanelView::refresh() {
    const auto current = inputs();
    auto state = buildRootView(current);
    // Made before the state is moved from on the next line, and from the same reading of the
    // inputs.
    auto key = contentKey(state, current, selection_.selectedUDID());
    drawing_.show({std::move(state), std::move(key)});
}

void DeviceHubPanelView::draw() {
    // Noted before the column is touched: a column made below starts empty and needs content even
    // if the key has not changed.
    const bool hadColumn = column_ != nullptr;
    state_ = drawing_.drawn()->first;
    const auto& key = drawing_.drawn()->second;
    const bool contentChanged = key != contentKey_;
    contentKey_ = key;
    const bool collapsed = state_.content == PanelContent::collapsedTab;
    if (collapsed && column_) {
        // Later: the collapse button inside it is still delivering its click.
        column_->hide();
        column_->deleteLater();
        // Set to null at once although the deletion comes later. resizeEvent() and the next draw()
        // test this pointer, and rebuildContent() would otherwise take the old content out of a
        // layout that is going away.
        column_ = nullptr;
        bar_ = nullptr;
        // They go with the column.
        content_ = nullptr;
        footer_ = nullptr;
        contentLayout_ = nullptr;
    }
    if (!collapsed && !column_) {
        column_ = new QWidget(this);
        column_->setObjectName("column");
        auto* layout = new QVBoxLayout(column_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bar_ = new SimulatorBar(selection_, simulators_, devices_, column_);
        layout->addWidget(bar_);
        auto* divider = new QWidget(column_);
        divider->setFixedHeight(1);
        // The divider has no painting of its own: it is one pixel high and filled with its window
        // brush, which is set to the text colour at 12 percent.
        divider->setAutoFillBackground(true);
        QPalette dividerPalette = divider->palette();
        QColor line = dividerPalette.color(QPalette::WindowText);
        line.setAlphaF(0.12);
        dividerPalette.setColor(QPalette::Window, line);
        divider->setPalette(dividerPalette);
        layout->addWidget(divider);
        auto* body = new QWidget(column_);
        contentLayout_ = new QVBoxLayout(body);
        contentLayout_->setContentsMargins(0, 0, 0, 0);
        // The stretch gives the body all the height that the bar and the divider leave.
        layout->addWidget(body, 1);
        // A child added to a parent already on screen stays hidden until it is shown.
        column_->show();
    }
    if (column_) {
        if (!hadColumn || contentChanged)
            rebuildContent();
        // The drag feedback touches the content only.
        if (isDropTargeted_) {
            // The widget owns its effect and deletes the former one when another, or null, is set.
            // The background, the border and the drop highlight lie outside the column and stay
            // sharp.
            column_->setGraphicsEffect(new DragOverEffect(state_.blurRadius, state_.contentOpacity, column_));
        } else {
            column_->setGraphicsEffect(nullptr);
        }
        // The view has no layout of its own, so the column is sized by hand, here and in
        // resizeEvent().
        column_->setGeometry(rect());
    }
    // The panel never takes the focus, so a tooltip (shown only for the active window) would never
    // show: the tab has the panel's own hover hint.
    if (collapsed && !tabHint_)
        tabHint_ = HoverHint::attach(this, state_.tabHelp, HintAlignment::center);
    else if (!collapsed)
        delete tabHint_.data();
    // Made anew on every draw and raised, because a column created above would otherwise share the
    // stacking order with an older highlight.
    delete highlight_;
    highlight_ = nullptr;
    if (state_.dropHighlight) {
        highlight_ = new DropHighlight(*state_.dropHighlight, this);
        highlight_->setGeometry(rect());
        highlight_->show();
        highlight_->raise();
    }
    // The background and the tab are painted from `state_` in paintEvent(), so changing the child
    // widgets alone would not bring them up to date.
    update();
}

void DeviceHubPanelView::rebuildContent() {
    // Later: a click inside the old content may be what changed the selection.
    for (auto* old : {content_, footer_})
        if (old) {
            contentLayout_->removeWidget(old);
            old->hide();
            // Its polls end now, not when the deletion comes round.
            for (auto* widget : old->findChildren<QWidget*>())
                if (auto* permissions = dynamic_cast<PermissionsSection*>(widget))
                    permissions->stop();
            // Once detached, the old tree can no longer be found from the column under the object
            // names the new widgets also use. The view must then delete it itself if it goes
            // first, hence `retired_`.
            old->setParent(nullptr);
            old->deleteLater();
            retired_.emplace_back(old);
        }
    content_ = new QWidget(contentLayout_->parentWidget());
    content_->setObjectName("content");
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(12, 12, 12, 12);
    if (state_.content == PanelContent::physicalDevice) {
        // The margins move inside the scroll area, so the content scrolls right up to the panel's
        // edges.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* padded = new QWidget;
        auto* column = new QVBoxLayout(padded);
        column->setContentsMargins(12, 12, 12, 12);
        column->addWidget(new PhysicalDeviceSection(*selection_.selectedPhysicalDevice(), padded));
        // The scroll area stretches short content to its full height; this takes up the rest and
        // keeps the section at the top.
        column->addStretch(1);
        layout->addWidget(scrollArea(padded, content_));
    } else if (state_.content == PanelContent::app) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new AppHeader(selection_, simulators_, content_));
        auto* sections = new QWidget;
        auto* stack = new QVBoxLayout(sections);
        stack->setContentsMargins(12, 0, 12, 12);
        stack->setSpacing(10);
        // One reading: the sections are made for the app and simulator the key names, and are
        // made anew when either changes.
        const auto shown = *selection_.appTarget();
        // Without a model the network section is left out, and the sections after it move up.
        if (auto* network = NetworkSection::model())
            stack->addWidget(new NetworkSection(selection_, *network, sections));
        stack->addWidget(new AppActionsSection(selection_, sections));
        auto* permissions = new PermissionsSection(Permissions::shared(), tasks::Clock::shared(), sections);
        permissions->show(shown.app, shown.udid);
        stack->addWidget(permissions);
        stack->addStretch(1);
        layout->addWidget(scrollArea(sections, content_));
    } else if (state_.emptyState) {
        // With its counterpart after the description, this centres the symbol and texts
        // vertically.
        layout->addStretch(1);
        layout->addWidget(
            symbolLabel(state_.emptyState->symbol, palette().color(QPalette::PlaceholderText), 36, content_));
        auto* title = centredTextLabel(state_.emptyState->title, 15, true, content_);
        title->setObjectName("emptyTitle");
        layout->addWidget(title);
        auto* description = centredTextLabel(state_.emptyState->description, 12, false, content_);
        description->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(description);
        layout->addStretch(1);
    } else {
        layout->addStretch(1);
    }
    // The content takes the spare height and keeps the footer at the bottom. The loop above has
    // emptied the layout, so the order of the two additions is their order on screen.
    contentLayout_->addWidget(content_, 1);

    footer_ = new QWidget(contentLayout_->parentWidget());
    footer_->setObjectName("footer");
    auto* line = new QHBoxLayout(footer_);
    line->setContentsMargins(16, 9, 16, 9);
    line->setSpacing(6);
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.35);
    line->addWidget(symbolLabel("tray.and.arrow.down", tertiary, 12, footer_));
    auto* text = new QLabel(QString::fromStdString(state_.footer), footer_);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    text->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(text);
    line->addStretch(1);
    contentLayout_->addWidget(footer_);
}

void DeviceHubPanelView::resizeEvent(QResizeEvent*) {
    if (column_)
        column_->setGeometry(rect());
    if (highlight_)
        highlight_->setGeometry(rect());
}

void DeviceHubPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path. Inset by half a pixel, the border of a panel
    // 100 wide runs from 0.5 to 99.5 and fills whole pixels at both edges, with none of it cut
    // off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 14, 14);
    painter.fillPath(shape, panelBackground(this));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.1);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    if (state_.content != PanelContent::collapsedTab)
        return;
    // The tab: a chevron over the application's icon.
    painter.setOpacity(state_.contentOpacity);
    const QPointF centre = area.center();
    const QImage chevron =
        symbols::symbolImage("chevron.left", palette().color(QPalette::PlaceholderText), 24);
    // With the centre at y 100, the chevron covers 78 to 90 and the icon below 98 to 116, leaving
    // a gap of 8. The image is asked for at 24 and drawn at 12 to stay crisp.
    painter.drawImage(QRectF(centre.x() - 6, centre.y() - 22, 12, 12), chevron);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        icon.paint(&painter, QRect(int(centre.x()) - 9, int(centre.y()) - 2, 18, 18));
}

void DeviceHubPanelView::mouseReleaseEvent(QMouseEvent* event) {
    // The whole tab acts as a button. In the other states a click on the panel itself does
    // nothing.
    if (state_.content == PanelContent::collapsedTab && event->button() == Qt::LeftButton)
        selection_.setCollapsed(false);
}

void DeviceHubPanelView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Only the kind of data is tested, so text that is no URL also turns on the feedback; urls()
    // decides at the drop. Qt sends the later leave and drop events only if this one is accepted.
    if (data->hasUrls() || data->hasText()) {
        event->acceptProposedAction();
        setDropTargeted(true);
    }
}

void DeviceHubPanelView::dragLeaveEvent(QDragLeaveEvent*) {
    setDropTargeted(false);
}

void DeviceHubPanelView::dropEvent(QDropEvent* event) {
    // Accepted whatever was dropped; what cannot be read is skipped without notice.
    event->acceptProposedAction();
    // Qt sends no leave event after a drop, so the feedback must be ended here. It is done before
    // the handler runs, however long that takes.
    setDropTargeted(false);
    const auto dropped = urls(*event->mimeData());
    // The handler is never called with an empty list.
    if (!dropped.empty() && dropHandler())
        dropHandler()(dropped);
}
