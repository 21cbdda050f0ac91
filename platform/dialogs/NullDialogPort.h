#pragma once

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Where no windows can be shown: every question is answered as if the user cancelled it.
class NullDialogPort final : public DialogPort {
protected:
    AlertResponse showAlert(const AlertRequest& request) override { return cancelledAlert(request); }
    std::optional<std::vector<std::filesystem::path>> showOpenPanel(const OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> showTextPrompt(const TextPromptRequest&) override { return std::nullopt; }
};

} // namespace dialogs
