#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/commands/PhysicalDevices.h"
#include "platform/tasks/Owner.h"
#include "platform/tasks/Task.h"

class PanelButton;
class QLineEdit;
class QVBoxLayout;

namespace PanelViews {

// Whether `text`, spaces and tabs trimmed, is a URL with a scheme.
bool canOpenLink(const std::string& text);

struct PhysicalDeviceSectionState {
    bool showsClear = false;
    bool canOpen = false;
    std::vector<std::string> shownRecent;
    std::optional<std::string> moreTitle; // "Show More…" / "Show Less" with 3 links or more
    std::string pushTitle = "Send Push Notification…";
    std::string note = "Network throttling, permissions, gestures, and media need a simulator: Apple "
                       "doesn’t offer them for real devices.";
};

PhysicalDeviceSectionState buildPhysicalDeviceSection(const std::vector<std::string>& recent,
                                                      bool showsAllRecent, const std::string& url);
std::string dump(const PhysicalDeviceSectionState& state);

} // namespace PanelViews

// The panel's content for a connected iPhone or iPad: its app-data card, opening a link on it
// (with the links opened recently on any device, kept in "physicalDevice.recentURLs") and the
// window that sends it a push. Main thread only.
class PhysicalDeviceSection final : public QWidget {
public:
    explicit PhysicalDeviceSection(PhysicalDevice device, QWidget* parent = nullptr);
    ~PhysicalDeviceSection() override;

    const PhysicalDevice& device() const { return device_; }
    const PanelViews::PhysicalDeviceSectionState& state() const { return state_; }
    const std::vector<std::string>& recent() const { return recent_; }
    void setURL(const std::string& url);
    void submit();
    // Opens `link` on the device and puts it first in the recent links; the task ends after the
    // toast.
    tasks::Task<> open(const std::string& link);
    void clearRecent();
    void toggleShowsAllRecent();

private:
    void refresh();

    PhysicalDevice device_;
    std::string url_;
    std::vector<std::string> recent_;
    bool showsAllRecent_ = false;
    PanelViews::PhysicalDeviceSectionState state_;
    QLineEdit* field_ = nullptr;
    PanelButton* openButton_ = nullptr;
    QWidget* links_ = nullptr;
    QVBoxLayout* linksLayout_ = nullptr;
    tasks::Owner owner_;
};
