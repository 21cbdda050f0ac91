#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "platform/dialogs/DialogPort.h"

namespace dialogs {

// Answers from a script, in order, and records every request. An alert with no scripted answer
// gets its last button (the cancel position); a panel or prompt with none is cancelled. An alert
// that leaves a text field's or combo box's width to the port, or focuses a field it does not
// have, fails the test.
class ScriptedDialogPort final : public DialogPort {
public:
    std::deque<AlertResponse> alertAnswers;
    // Pop-up picks (field, value) the user makes in the next alert before answering it, each
    // through the request's onChange; the answer's left-out fields then keep what the picks show.
    std::deque<std::vector<std::pair<std::size_t, std::string>>> alertPicks;
    std::deque<std::optional<std::vector<std::filesystem::path>>> panelAnswers;
    std::deque<std::optional<std::string>> promptAnswers;
    // Runs while each question shows, before it is answered: what the event loop may do meanwhile
    // (rebuild a menu, delete the window that asked).
    std::function<void()> whileShown;

    std::vector<AlertRequest> alerts;
    std::vector<OpenPanelRequest> panels;
    std::vector<TextPromptRequest> prompts;

    AlertResponse showAlert(const AlertRequest& request) override;
    std::optional<std::vector<std::filesystem::path>> showOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::string> showTextPrompt(const TextPromptRequest& request) override;

private:
    void showing();
};

// Runs `work` in a nested event loop, as a question's window runs its event loop, and returns once
// what `work` posted there has been carried out (deferred deletes included, as such a loop carries
// out those posted inside it). For whileShown.
void inQuestionLoop(const std::function<void()>& work);

} // namespace dialogs
