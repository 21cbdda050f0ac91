#pragma once

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Real modal windows made with Qt Widgets. Main thread only, with a QApplication.
class QtDialogPort final : public DialogPort {
public:
    // Puts one shared Qt port in place as DialogPort::shared(); called once at start-up.
    static void install();

protected:
    AlertResponse showAlert(const AlertRequest& request) override;
    std::optional<std::vector<std::filesystem::path>> showOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> showTextPrompt(const TextPromptRequest& request) override;
};

} // namespace dialogs
