#include "platform/dialogs/DialogPort.h"

#include "platform/dialogs/NullDialogPort.h"

namespace dialogs {

namespace {
DialogPort* replacement = nullptr;
}

DialogPort& DialogPort::shared() {
    static NullDialogPort none;
    return replacement != nullptr ? *replacement : none;
}

void DialogPort::setShared(DialogPort* port) {
    replacement = port;
}

AlertResponse cancelledAlert(const AlertRequest& request) {
    AlertResponse cancelled;
    cancelled.button = request.buttons.empty() ? 0 : request.buttons.size() - 1;
    for (const auto& field : request.fields)
        cancelled.values.push_back(field.value);
    return cancelled;
}

} // namespace dialogs
