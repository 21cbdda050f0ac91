#pragma once

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Real modal windows made with Qt Widgets. Main thread only, with a QApplication.
class QtDialogPort final : public DialogPort {
public:
    // Puts one shared Qt port in place as DialogPort::shared(); called once at start-up.
    static void install();

    AlertResponse runAlert(const AlertRequest& request) override;
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> runTextPrompt(const TextPromptRequest& request) override;
};

} // namespace dialogs
