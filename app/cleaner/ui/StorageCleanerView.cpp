#include "app/cleaner/ui/StorageCleanerView.h"

#include <cmath>
#include <numbers>

#include <QAction>
#include <QButtonGroup>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/cleaner/SpaceSaved.h"
#include "app/cleaner/ui/CleanerWidgets.h"
#include "app/cleaner/ui/StorageCleanerViewParts.h"
#include "platform/symbols/SymbolIcons.h"

namespace cleaner_ui {

using namespace parts;

StorageCleanerView::StorageCleanerView(StorageCleanerModel& model, std::function<void()> review,
                                       QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , toolbar_(new QToolBar)
    , rescan_(new QAction("Rescan", this))
    , sidebar_(column(2))
    , scroll_(new QScrollArea)
    , bar_(new SelectionBar(model, std::move(review))) {
    setMinimumSize(820, 520);
    rescan_->setIcon(symbols::symbolIcon("arrow.clockwise", color("primary"), 32));
    rescan_->setToolTip("Scan again");
    QObject::connect(rescan_, &QAction::triggered, this,
                     [this] { model_.scan(CleanupCategory::allCases()); });
    toolbar_->addAction(rescan_);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setMovable(false);

    auto* outer = column(0);
    auto* toolRow = row(0);
    toolRow->addStretch(1);
    toolRow->addWidget(toolbar_);
    outer->addLayout(toolRow);

    auto* main = row(0);
    sidebar_->setContentsMargins(10, 10, 10, 10);
    auto* sidebarScroll = new QScrollArea;
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    auto* sidebarContent = wrap(sidebar_);
    sidebarScroll->setWidget(sidebarContent);
    sidebarScroll->setFixedWidth(240);
    main->addWidget(sidebarScroll);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128,128,128,60);");
    main->addWidget(divider);

    auto* detail = column(0);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setObjectName("detailScroll");
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this] { appendRowsNearEnd(); });
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                     [this] { appendRowsNearEnd(); });
    detail->addWidget(scroll_, 1);
    detail->addWidget(bar_);
    auto* disclaimer = new QWidget;
    {
        auto* layout = row(6);
        layout->setContentsMargins(20, 8, 20, 16);
        const QFont f = textFont(TextStyle::caption);
        layout->addWidget(makeSymbol("exclamationmark.shield", color("secondary"), QFontMetrics(f).height()),
                          0, Qt::AlignTop);
        auto* text = new QLabel;
        text->setTextFormat(Qt::MarkdownText);
        text->setText(QString::fromStdString(disclaimerMarkdown()));
        text->setWordWrap(true);
        text->setFont(f);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, color("secondary"));
        text->setPalette(palette);
        text->setObjectName("disclaimer");
        layout->addWidget(text, 1);
        disclaimer->setLayout(layout);
        disclaimer->setAutoFillBackground(true);
        QPalette bar = disclaimer->palette();
        bar.setColor(QPalette::Window, palette.color(QPalette::Window).darker(103));
        disclaimer->setPalette(bar);
    }
    detail->addWidget(disclaimer);
    main->addLayout(detail, 1);
    outer->addLayout(main, 1);
    setLayout(outer);

    modelSubscription_ = model.changed.subscribe([this] { scheduleRefresh(); });
    savedSubscription_ = SpaceSaved::shared().total.subscribe([this] { scheduleRefresh(); });
    refresh();
}

void StorageCleanerView::scheduleRefresh() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void StorageCleanerView::refresh() {
    scheduled_ = false;
    state_ = buildMainView(model_);
    rescan_->setEnabled(state_.rescanEnabled);
    rebuildSidebar();
    rebuildDetail();
    bar_->refresh();
}

void StorageCleanerView::rebuildSidebar() {
    auto dump = state_.dump();
    if (dump == sidebarDump_)
        return;
    sidebarDump_ = std::move(dump);
    while (auto* child = sidebar_->takeAt(0)) {
        if (child->widget() != nullptr) {
            child->widget()->hide();
            child->widget()->deleteLater();
        }
        delete child;
    }
    auto add = [this](const SidebarRowState& rowState) {
        const bool selected = state_.selected && *state_.selected == rowState.tag;
        sidebar_->addWidget(sidebarRow(rowState, selected, [this, tag = rowState.tag] {
            model_.section = tag;
            model_.notify();
        }));
    };
    for (const auto& r : state_.overviewRows)
        add(r);
    sidebar_->addSpacing(10);
    auto* header = plainLabel(state_.categoriesHeader, textFont(TextStyle::caption, QFont::DemiBold),
                              color("secondary"));
    header->setContentsMargins(8, 0, 0, 2);
    sidebar_->addWidget(header);
    for (const auto& r : state_.categoryRows)
        add(r);
    sidebar_->addStretch(1);
    sidebar_->activate();
}

void StorageCleanerView::rebuildDetail() {
    std::string dump;
    QWidget* content = nullptr;
    std::optional<OverviewState> overview;
    std::optional<CategoryDetailState> category;
    if (state_.detailKind) {
        category = buildCategoryDetail(model_, *state_.detailKind, std::chrono::system_clock::now());
        dump = category->dump();
        for (const auto& r : category->rows)
            dump += r.id + (r.selected ? "*" : "") + "\n";
    } else {
        overview = buildOverview(model_, SpaceSaved::shared().total.get());
        dump = overview->dump();
    }
    if (dump == detailDump_ && scroll_->widget() != nullptr)
        return;
    if (category && category->content == CategoryDetailState::Content::items && categoryLayout_ != nullptr &&
        rowsKey(*category) == rowsKey_ && rowStates_.size() == category->rows.size()) {
        // Only the selection changed: the top part is made again, the rows keep their widgets.
        detailDump_ = dump;
        auto* top = categoryTop(*category);
        delete categoryLayout_->replaceWidget(categoryTop_, top); // the old widget's layout item
        categoryTop_->hide();
        categoryTop_->setParent(nullptr); // out of the view at once
        categoryTop_->deleteLater();
        categoryTop_ = top;
        rowStates_ = category->rows;
        for (std::size_t i = 0; i < rowWidgets_.size(); ++i)
            restyleRow(rowWidgets_[i], rowStates_[i]);
        return;
    }
    categoryLayout_ = nullptr;
    categoryTop_ = nullptr;
    rowsLayout_ = nullptr;
    rowWidgets_.clear();
    rowStates_.clear();
    rowItems_.clear();
    rowsKey_.clear();
    const std::string key = state_.detailKind ? rawValue(*state_.detailKind) : "overview";
    const bool sameKind = key == detailKey_;
    detailKey_ = key;
    detailDump_ = dump;
    const int position = scroll_->verticalScrollBar()->value();
    content = overview ? overviewWidget(*overview) : categoryWidget(*category);

    auto* frame = new QWidget;
    auto* layout = row(0);
    layout->setContentsMargins(28, 28, 28, 28);
    content->setMaximumWidth(760);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addStretch(1);
    layout->addWidget(content, 100, Qt::AlignTop);
    layout->addStretch(1);
    frame->setLayout(layout);
    delete scroll_->takeWidget();
    scroll_->setWidget(frame);
    if (sameKind)
        scroll_->verticalScrollBar()->setValue(position);
}

} // namespace cleaner_ui
