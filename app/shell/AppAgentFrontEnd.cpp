#include "app/shell/AppAgentFrontEnd.h"

#include <QApplication>
#include <QWidget>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/dialogs/DialogPort.h"

AppAgentFrontEnd& AppAgentFrontEnd::shared() {
    static AppAgentFrontEnd frontEnd;
    return frontEnd;
}

void AppAgentFrontEnd::showToast(const std::string& title, const std::string& detail,
                                 const std::string& symbol, bool failed) {
    ::showToast(title, detail.empty() ? std::nullopt : std::optional<std::string>(detail), symbol, failed);
}

void AppAgentFrontEnd::activateApplication() {
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

dialogs::DialogPort& AppAgentFrontEnd::dialogs() {
    return dialogs::DialogPort::shared();
}

AgentContext& appAgentContext() {
    static AgentContext context{SimulatorApps::shared(), PhysicalDevices::shared(),
                                DeviceHubSelection::shared(), AppAgentFrontEnd::shared()};
    return context;
}
