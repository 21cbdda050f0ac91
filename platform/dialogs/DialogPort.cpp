#include "platform/dialogs/DialogPort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "platform/dialogs/NullDialogPort.h"
#include "platform/system/NoDestructor.h"

namespace dialogs {

namespace {

DialogPort* replacement = nullptr;

struct Questions {
    int open = 0;
    // Work waiting for the last open question to close.
    std::vector<std::function<void()>> waiting;
    bool flushPosted = false;
};

Questions& questions() {
    static platform::NoDestructor<Questions> state;
    return *state;
}

void flushWaiting();

// Posts one run of the waiting work to the event loop that asked, unless one is on its way.
void postFlush() {
    auto& state = questions();
    if (state.flushPosted || state.waiting.empty())
        return;
    auto* application = QCoreApplication::instance();
    if (!application) {
        flushWaiting();
        return;
    }
    state.flushPosted = true;
    QMetaObject::invokeMethod(
        application, [] { flushWaiting(); }, Qt::QueuedConnection);
}

void flushWaiting() {
    auto& state = questions();
    state.flushPosted = false;
    // A question opened again before this ran: its close posts the next run.
    if (state.open > 0)
        return;
    auto work = std::move(state.waiting);
    state.waiting.clear();
    for (auto& run : work)
        run();
}

// Holds back the deferred deletes of views while a question is open. An application event
// filter sees every event of the main thread's objects, the deferred delete included, before
// the object does.
class DeleteHold final : public QObject {
public:
    // Widgets (windows, panel sections, drawn menus) and the rows of menus.
    static bool isView(QObject* object) { return object->isWidgetType() || object->inherits("QAction"); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::DeferredDelete || questions().open == 0 || !isView(watched))
            return false;
        // On its way out: it shows no more meanwhile (QWidget::hide(), reached without Widgets).
        if (watched->isWidgetType())
            QMetaObject::invokeMethod(watched, "hide", Qt::DirectConnection);
        afterQuestions([held = QPointer<QObject>(watched)] {
            if (held)
                QCoreApplication::postEvent(held, new QDeferredDeleteEvent());
        });
        return true;
    }
};

// Counts one question for as long as it shows.
class OpenQuestion {
public:
    OpenQuestion() {
        if (questions().open++ == 0)
            if (auto* application = QCoreApplication::instance())
                application->installEventFilter(&hold());
    }
    ~OpenQuestion() {
        if (--questions().open > 0)
            return;
        if (auto* application = QCoreApplication::instance())
            application->removeEventFilter(&hold());
        postFlush();
    }
    OpenQuestion(const OpenQuestion&) = delete;
    OpenQuestion& operator=(const OpenQuestion&) = delete;

private:
    static DeleteHold& hold() {
        static platform::NoDestructor<DeleteHold> filter;
        return *filter;
    }
};

} // namespace

AlertResponse DialogPort::runAlert(const AlertRequest& request) {
    OpenQuestion open;
    return showAlert(request);
}

std::optional<std::vector<std::filesystem::path>> DialogPort::runOpenPanel(const OpenPanelRequest& request) {
    OpenQuestion open;
    return showOpenPanel(request);
}

std::optional<std::string> DialogPort::runTextPrompt(const TextPromptRequest& request) {
    OpenQuestion open;
    return showTextPrompt(request);
}

int openQuestions() {
    return questions().open;
}

void afterQuestions(std::function<void()> work) {
    if (questions().open == 0 && questions().waiting.empty()) {
        work();
        return;
    }
    questions().waiting.push_back(std::move(work));
    if (questions().open == 0)
        postFlush();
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
