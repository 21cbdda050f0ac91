/*
 * Shows the controls for a connected device: its app data card, a link field with recent links, a
 * push row and a note. Typing, opening, clearing and expanding change url_, recent_ or
 * showsAllRecent_ and then call refresh(), which rebuilds state_ and hands the row data to
 * drawing_. Opening a link records it first and then runs in the background, reporting by toast.
 * The constructor creates the field, button and group before its first refresh(), because
 * refresh() and drawRows rely on them.
 */
#include "app/panel_views/PhysicalDeviceSection.h"

#include <sstream>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/commands/PhysicalDeviceTools.h"
#include "app/commands/Toast.h"
#include "app/flows/DeviceDialogs.h"
#include "app/panel_views/DeviceAppDataCard.h"
#include "app/panel_views/PanelControls.h"
#include "app/push/ui/DevicePushWindow.h"
#include "platform/symbols/SymbolIcons.h"
#include "platform/system/Defaults.h"
#include "platform/tasks/MainThread.h"

namespace PanelViews {

namespace {

const char* const recentKey = "physicalDevice.recentURLs";

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool canOpenLink(const std::string& text) {
    const auto trimmed = trimSpacesAndTabs(text);
    if (trimmed.empty())
        return false;
    const QUrl url(QString::fromStdString(trimmed), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

PhysicalDeviceSectionState buildPhysicalDeviceSection(const std::vector<std::string>& recent,
                                                      bool showsAllRecent, const std::string& url) {
    PhysicalDeviceSectionState state;
    state.showsClear = !recent.empty();
    state.canOpen = canOpenLink(url);
    // With 3 links and the list closed, 2 are shown and "Show More…" appears. With 2 or fewer, all
    // are shown and there is no toggle row.
    const std::size_t shown = showsAllRecent ? recent.size() : std::min<std::size_t>(2, recent.size());
    state.shownRecent.assign(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(shown));
    if (recent.size() >= 3)
        state.moreTitle = showsAllRecent ? "Show Less" : "Show More…";
    return state;
}

std::string dump(const PhysicalDeviceSectionState& state) {
    std::ostringstream out;
    out << "Open URL" << (state.showsClear ? " [Clear]" : "") << " / Open" << (state.canOpen ? "" : " [off]")
        << "\n";
    for (const auto& link : state.shownRecent)
        out << "  " << link << "\n";
    if (state.moreTitle)
        out << "  " << *state.moreTitle << "\n";
    return out.str();
}

} // namespace PanelViews

using namespace PanelViews;

// device is moved into device_, so the body has to read the member. recent_ is loaded once here;
// later changes are made to this copy and then written out.
PhysicalDeviceSection::PhysicalDeviceSection(PhysicalDevice device, QWidget* parent)
    : QWidget(parent)
    , device_(std::move(device))
    , recent_(flows::recentURLs()) {
    setObjectName("deviceSection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new DeviceAppDataCard(device_, this));

    auto* linkGroup = new SettingsGroup(this);
    links_ = linkGroup;
    column->addWidget(linkGroup);

    // The field stays across redraws of the rows: it keeps what is being typed.
    field_ = new QLineEdit;
    field_->setObjectName("url");
    field_->setPlaceholderText("myapp://… or https://…");
    field_->setAccessibleName("URL");
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    field_->setFont(mono);
    // textEdited fires for typing but not for setText(), so setURL() can write to the field
    // without being called again.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { setURL(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    entry_ = new QWidget(linkGroup);
    auto* line = new QHBoxLayout(entry_);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(6);
    line->addWidget(field_);
    openButton_ = new PanelButton("Open", false);
    openButton_->setObjectName("open");
    connect(openButton_, &QPushButton::clicked, this, [this] { submit(); });
    line->addWidget(openButton_);

    auto* pushGroup = new SettingsGroup(this);
    pushGroup->add(new ActionRow("bell.badge", state_.pushTitle, true,
                                 [this] { DevicePushWindow::shared().show(device_); }));
    column->addWidget(pushGroup);

    auto* note = new QLabel(QString::fromStdString(state_.note), this);
    note->setObjectName("deviceNote");
    note->setWordWrap(true);
    QFont noteFont = note->font();
    noteFont.setPixelSize(11);
    note->setFont(noteFont);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setContentsMargins(4, 0, 4, 0);
    column->addWidget(note);
    refresh();
}

PhysicalDeviceSection::~PhysicalDeviceSection() = default;

// When the call comes from typing, the texts already match and setText() is skipped; it would move
// the cursor to the end of the field.
void PhysicalDeviceSection::setURL(const std::string& url) {
    url_ = url;
    if (field_->text().toStdString() != url)
        field_->setText(QString::fromStdString(url));
    refresh();
}

// Checks again because the return key gets here even while the Open button is disabled. The
// trimmed text is what is recorded and opened.
void PhysicalDeviceSection::submit() {
    if (!canOpenLink(url_))
        return;
    open(trimSpacesAndTabs(url_));
}

tasks::Task<> PhysicalDeviceSection::open(const std::string& link) {
    // The device's name and id are copied up front because the section may be destroyed during the
    // background call. After the co_await, only these locals may be used, not members or the link
    // reference.
    const std::string title = "Opened on " + device_.name;
    const std::string failure = "Didn’t work on " + device_.name;
    const std::string id = device_.id;
    // The recent list changes at once, whether or not the link opens.
    recent_ = flows::updatedRecentURLs(link, recent_);
    platform::PlistValue::Array array;
    for (const auto& entry : recent_)
        array.emplace_back(entry);
    platform::Defaults::shared().set(recentKey, platform::PlistValue(std::move(array)));
    refresh();
    // The open runs to its end and reports even when the section has gone.
    const bool ok = co_await tasks::background([link, id] { return PhysicalDeviceTools::openURL(link, id); });
    if (ok)
        showToast(title, std::nullopt, "link", false);
    else
        showToast(failure, std::string("Is it unlocked and connected?"), "link", true);
}

// Removes the stored key rather than saving an empty list; it must be the same key that open()
// writes.
void PhysicalDeviceSection::clearRecent() {
    recent_.clear();
    platform::Defaults::shared().remove(recentKey);
    refresh();
}

void PhysicalDeviceSection::toggleShowsAllRecent() {
    showsAllRecent_ = !showsAllRecent_;
    refresh();
}

namespace {

QLabel* trailingSymbol(const std::string& symbol, const QPalette& palette) {
    auto* label = new QLabel;
    QColor tertiary = palette.color(QPalette::WindowText);
    tertiary.setAlphaF(0.35);
    label->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, tertiary, 22))
                         .scaled(11, 11, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

// canOpen is applied straight to the button and kept out of the value given to drawing_, since
// drawRows does not draw it. Typing changes it without changing any row.
void PhysicalDeviceSection::refresh() {
    state_ = buildPhysicalDeviceSection(recent_, showsAllRecent_, url_);
    openButton_->setProminent(state_.canOpen);
    openButton_->setEnabled(state_.canOpen);
    drawing_.show({state_.showsClear, state_.shownRecent, state_.moreTitle});
}

void PhysicalDeviceSection::drawRows() {
    auto* group = static_cast<SettingsGroup*>(links_);
    // The field and its button are taken out first: they stay.
    entry_->setParent(nullptr);
    // Later: the click that caused this redraw may still be delivered to one of them.
    for (auto* child : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hiding and unparenting take the widget out at once, while deleteLater() leaves it alive
        // until control returns to the event loop. Nested widgets go with their direct parent, so
        // the search need not descend.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // Stays null when there is nothing to clear, and the heading row is then made without a
    // button.
    QPushButton* clear = nullptr;
    if (state_.showsClear) {
        clear = new QPushButton("Clear");
        clear->setObjectName("clearRecent");
        clear->setFlat(true);
        clear->setCursor(Qt::PointingHandCursor);
        QFont clearFont = clear->font();
        clearFont.setPixelSize(12);
        clear->setFont(clearFont);
        clear->setStyleSheet("QPushButton { border: none; color: palette(highlight); }");
        connect(clear, &QPushButton::clicked, this, [this] { clearRecent(); });
    }
    group->add(new SettingsRow(std::string("link"), "Open URL", std::nullopt, false, clear));

    group->add(entry_);

    for (const auto& link : state_.shownRecent) {
        auto* row = new SettingsRow(std::string("clock.arrow.circlepath"), link, std::nullopt, true,
                                    trailingSymbol("arrow.up.forward", palette()));
        // link is copied into the lambda: open() calls refresh(), which replaces the
        // state_.shownRecent this loop reads from.
        auto* button = new RowButton(row, false, [this, link] { open(link); });
        button->setObjectName(QString::fromStdString("recent:" + link));
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet("color: rgba(128, 128, 128, 60);");
        // The divider is added before its row, so the line lies above it and none follows the last
        // link.
        group->add(divider);
        group->add(button);
    }
    if (state_.moreTitle) {
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet("color: rgba(128, 128, 128, 60);");
        group->add(divider);
        auto* more = new RowButton(new SettingsRow(std::nullopt, *state_.moreTitle, std::nullopt, true), true,
                                   [this] { toggleShowsAllRecent(); });
        more->setObjectName("showMore");
        group->add(more);
    }
}
