#include "platform/dialogs/DialogPort.h"

#include "platform/dialogs/NullDialogPort.h"
#include "platform/system/NoDestructor.h"

namespace dialogs {

namespace {
DialogPort* replacement = nullptr;
}

DialogPort& DialogPort::shared() {
    static platform::NoDestructor<NullDialogPort> none;
    return replacement != nullptr ? *replacement : *none;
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

std::vector<std::string> pickInAlert(const AlertRequest& request, std::vector<std::string> values,
                                     std::size_t field, const std::string& value) {
    if (field >= values.size())
        return values;
    if (values[field] == value)
        return values;
    values[field] = value;
    if (request.onChange)
        if (auto changed = request.onChange(field, values); changed && changed->size() == values.size())
            values = std::move(*changed);
    return values;
}

} // namespace dialogs
