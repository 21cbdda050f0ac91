/*
 * Keeps the edited status bar values, the offered simulators and the chosen target, and derives
 * from them what can be sent and where. The target list is worked out anew on each call, so the
 * button checks and the two send operations follow the same rule. Sending goes through
 * runOnTargets, which also makes the toast. The static helpers turn values into the texts and
 * symbol names that the window shows.
 */
#include "app/flows/StatusBarState.h"
#include "platform/tasks/MainThread.h"

#include <QDateTime>
#include <QLocale>

#include "app/flows/RunOnTargets.h"
#include "platform/system/NoDestructor.h"

StatusBarState& StatusBarState::shared() {
    static platform::NoDestructor<StatusBarState> state;
    return *state;
}

std::vector<SimulatorDevice> StatusBarState::targets() const {
    const auto& offered = devices.get();
    const auto& chosen = target.get();
    if (!chosen)
        return offered;
    // A target that is not among the offered simulators gives an empty list, not all of them, and
    // then neither Apply nor Reset is possible.
    std::vector<SimulatorDevice> list;
    for (const auto& device : offered)
        if (device.udid == *chosen)
            list.push_back(device);
    return list;
}

void StatusBarState::offer(std::vector<SimulatorDevice> offered,
                           const std::optional<SimulatorDevice>& selected) {
    devices.set(std::move(offered));
    // Kept as a UDID rather than a position, so it still means the same simulator when the list
    // changes.
    target.set(selected ? std::optional<std::string>(selected->udid) : std::nullopt);
}

bool StatusBarState::canApply() const {
    return !targets().empty() && settings.get().normalizedTime().has_value();
}

bool StatusBarState::canReset() const {
    return !targets().empty();
}

void StatusBarState::clean() {
    settings.set(DeviceTools::StatusBar{});
}

tasks::Task<> StatusBarState::apply() {
    // Copied here because the operation runs off the main thread, where it must not read the
    // model.
    const auto values = settings.get();
    co_await flows::runOnTargets(
        targets(), [values](const std::string& udid) { return DeviceTools::overrideStatusBar(values, udid); },
        "Status bar set");
}

tasks::Task<> StatusBarState::reset() {
    co_await flows::runOnTargets(
        targets(), [](const std::string& udid) { return DeviceTools::clearStatusBar(udid); },
        "Status bar reset");
}

std::string StatusBarState::previewTime(const DeviceTools::StatusBar& values) {
    const auto normalized = values.normalizedTime();
    if (!normalized)
        return values.time;
    const auto date = QDateTime::fromString(QString::fromStdString(*normalized), Qt::ISODateWithMs);
    // The 'T' check keeps a date without a time from being shown as midnight. For example,
    // 2026-10-09T09:41:00Z reads 11:41 on a Mac two hours ahead of UTC.
    if (date.isValid() && normalized->find('T') != std::string::npos)
        return QLocale::system().toString(date.toLocalTime().time(), QStringLiteral("H:mm")).toStdString();
    return *normalized;
}

// Picks the nearest quarter: the limits are the midpoints 12.5, 37.5, 62.5 and 87.5 rounded up. So
// 85 gives "battery.75" and 90 gives "battery.100".
std::string StatusBarState::batterySymbol(int level) {
    if (level >= 88)
        return "battery.100";
    if (level >= 63)
        return "battery.75";
    if (level >= 38)
        return "battery.50";
    if (level >= 13)
        return "battery.25";
    return "battery.0";
}

std::optional<std::string> StatusBarState::networkLabel(DeviceTools::StatusBar::Network network) {
    using N = DeviceTools::StatusBar::Network;
    switch (network) {
    case N::fiveG:
        return "5G";
    case N::fiveGPlus:
        return "5G+";
    case N::lte:
        return "LTE";
    case N::fourG:
        return "4G";
    case N::threeG:
        return "3G";
    case N::wifi:
    case N::hide:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string StatusBarState::networkTitle(DeviceTools::StatusBar::Network network) {
    using N = DeviceTools::StatusBar::Network;
    if (network == N::wifi)
        return "Wi-Fi";
    if (network == N::hide)
        return "None";
    // Wi-Fi and none, the cases without a label, have returned above. A new network needs a label
    // or its own branch here, or this would dereference an empty optional.
    return *networkLabel(network);
}

std::string StatusBarState::batteryTitle(DeviceTools::StatusBar::Battery battery) {
    std::string raw = DeviceTools::StatusBar::rawValue(battery);
    // The cast matters because toupper is undefined for negative char values.
    if (!raw.empty())
        raw[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(raw[0])));
    return raw;
}
