#pragma once

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Real modal windows made with Qt Widgets.
class QtDialogPort final : public DialogPort {
public:
    AlertResponse runAlert(const AlertRequest& request) override;
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> runTextPrompt(const TextPromptRequest& request) override;
};

} // namespace dialogs
