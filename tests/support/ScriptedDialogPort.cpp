#include "tests/support/ScriptedDialogPort.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace dialogs {

void ScriptedDialogPort::showing() {
    // A copy: the callback may replace itself.
    if (auto run = whileShown)
        run();
}

namespace {

// What every alert states for itself rather than leave to the port: the width of each field that
// takes text, and a focused field that is one of its fields.
void expectComplete(const AlertRequest& request) {
    for (std::size_t i = 0; i < request.fields.size(); ++i) {
        const auto kind = request.fields[i].kind;
        if ((kind == AlertField::Kind::text || kind == AlertField::Kind::comboBox) &&
            request.fields[i].width <= 0)
            ADD_FAILURE() << "the alert \"" << request.message << "\" gives field " << i << " no width";
    }
    if (request.focus && *request.focus >= request.fields.size())
        ADD_FAILURE() << "the alert \"" << request.message << "\" focuses field " << *request.focus << " of "
                      << request.fields.size();
}

} // namespace

AlertResponse ScriptedDialogPort::showAlert(const AlertRequest& request) {
    expectComplete(request);
    alerts.push_back(request);
    showing();
    std::vector<std::string> shown = cancelledAlert(request).values;
    if (!alertPicks.empty()) {
        for (const auto& [field, value] : alertPicks.front())
            shown = pickInAlert(request, shown, field, value);
        alertPicks.pop_front();
    }
    if (alertAnswers.empty())
        return AlertResponse{cancelledAlert(request).button, shown};
    auto answer = alertAnswers.front();
    alertAnswers.pop_front();
    // Fields the script leaves out keep what they show.
    for (std::size_t i = answer.values.size(); i < request.fields.size(); ++i)
        answer.values.push_back(shown[i]);
    return answer;
}

std::optional<std::vector<std::filesystem::path>>
ScriptedDialogPort::showOpenPanel(const OpenPanelRequest& request) {
    panels.push_back(request);
    showing();
    if (panelAnswers.empty())
        return std::nullopt;
    auto answer = panelAnswers.front();
    panelAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogPort::showTextPrompt(const TextPromptRequest& request) {
    prompts.push_back(request);
    showing();
    if (promptAnswers.empty())
        return std::nullopt;
    auto answer = promptAnswers.front();
    promptAnswers.pop_front();
    return answer;
}

void inQuestionLoop(const std::function<void()>& work) {
    QEventLoop loop;
    // Posted behind whatever `work` posts, so it ends the loop after those ran.
    QTimer::singleShot(0, &loop, [&] {
        work();
        QMetaObject::invokeMethod(
            &loop, [&] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
}

} // namespace dialogs
