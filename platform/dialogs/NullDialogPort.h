#pragma once

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Where no windows can be shown: every question is answered as if the user cancelled it.
class NullDialogPort final : public DialogPort {
public:
    AlertResponse runAlert(const AlertRequest& request) override { return cancelledAlert(request); }
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> runTextPrompt(const TextPromptRequest&) override { return std::nullopt; }
};

} // namespace dialogs
