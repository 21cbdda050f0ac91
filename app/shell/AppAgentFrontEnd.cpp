/*
 * Connects the agent tools to the running application. appAgentContext() builds one context from
 * the shared device lists, the selection and this front; toasts and dialogs asked of the front are
 * passed on to the application's own.
 */
#include "app/shell/AppAgentFrontEnd.h"

#include <QApplication>
#include <QWidget>

#include "app/commands/PhysicalDevices.h"
#include "app/commands/SimulatorApps.h"
#include "app/commands/Toast.h"
#include "app/tracking/DeviceHubSelection.h"
#include "platform/dialogs/DialogPort.h"
#include "platform/system/NoDestructor.h"

AppAgentFrontEnd& AppAgentFrontEnd::shared() {
    static platform::NoDestructor<AppAgentFrontEnd> frontEnd;
    return *frontEnd;
}

// An empty `detail` means no detail and is passed on as nullopt. The leading `::` selects the free
// function rather than this method.
void AppAgentFrontEnd::showToast(const std::string& title, const std::string& detail,
                                 const std::string& symbol, bool failed) {
    ::showToast(title, detail.empty() ? std::nullopt : std::optional<std::string>(detail), symbol, failed);
}

void AppAgentFrontEnd::activateApplication() {
    QWidget* window = QApplication::activeWindow();
    // An inactive application has no active window: bring forward one of its visible windows that
    // can take the focus (never a notice), a regular window before a panel.
    if (window == nullptr) {
        const auto focusable = [](QWidget* candidate) {
            const auto type = candidate->windowType();
            return candidate->isVisible() && type != Qt::ToolTip && type != Qt::Popup &&
                   type != Qt::SplashScreen &&
                   !candidate->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                   !candidate->windowFlags().testFlag(Qt::WindowTransparentForInput);
        };
        // Takes the first window that qualifies and replaces it only when it is a tool window and
        // a regular one turns up. Of a panel, window B and window C, in that order, B is chosen.
        // If none qualifies, `window` stays null and nothing is raised.
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (focusable(candidate) && (window == nullptr || (window->windowType() == Qt::Tool &&
                                                               candidate->windowType() != Qt::Tool)))
                window = candidate;
    }
    if (window != nullptr) {
        window->raise();
        window->activateWindow();
    }
}

dialogs::DialogPort& AppAgentFrontEnd::dialogs() {
    return dialogs::DialogPort::shared();
}

// The context is built on the first call, which also obtains the four shared objects; later calls
// return the same one.
AgentContext& appAgentContext() {
    static platform::NoDestructor<AgentContext> context(SimulatorApps::shared(), PhysicalDevices::shared(),
                                                        DeviceHubSelection::shared(),
                                                        AppAgentFrontEnd::shared());
    return *context;
}
