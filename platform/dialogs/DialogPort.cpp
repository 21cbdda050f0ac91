#include "platform/dialogs/DialogPort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "platform/dialogs/NullDialogPort.h"
#include "platform/system/NoDestructor.h"

namespace dialogs {

namespace {

DialogPort* replacement = nullptr;

struct Questions {
    // The number of each open question, in the order they opened: the last is the innermost.
    std::vector<std::uint64_t> open;
    // How many questions have opened so far; the next one takes the next number.
    std::uint64_t opened = 0;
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
    if (!state.open.empty())
        return;
    auto work = std::move(state.waiting);
    state.waiting.clear();
    for (auto& run : work)
        run();
}

// Holds back the deferred deletes of views that code below an open question may still be in. An
// application event filter sees every event of the main thread's objects, the deferred delete
// included, before the object does.
//
// Code below a question (the asker, and whatever called it) can only be in objects that existed
// when that question opened. So the hold notes which objects are made while questions are open,
// with the number of the last question opened before each; a retired view goes at once when it
// and every view inside it was made after the innermost open question opened. That is what keeps
// rebuilds under a long question from piling up: each rebuild retires what the one before made.
// Everything else retired is hidden and held until the last question has closed.
class DeleteHold final : public QObject {
public:
    // Widgets (windows, panel sections, drawn menus) and the rows of menus.
    static bool isView(const QObject* object) {
        return object->isWidgetType() || object->inherits("QAction");
    }

    // Forgets every object made under the questions: once none is open, all of them are older
    // than the next one.
    void forgetMade() {
        for (const auto& entry : made_)
            QObject::disconnect(entry.second.gone);
        made_.clear();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Create: // sent by every widget as it is made
            noteMade(watched);
            return false;
        case QEvent::ChildAdded: {
            // A child given its parent as it is made, an action among them, is no view yet by
            // type: its own constructor has not run. A view moved in from elsewhere is one, and
            // stays as old as it was.
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (!isView(child))
                noteMade(child);
            return false;
        }
        case QEvent::DeferredDelete:
            break;
        default:
            return false;
        }
        if (questions().open.empty() || !isView(watched) || freeToGo(*watched))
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

private:
    struct Made {
        std::uint64_t after = 0; // the number of the last question opened before it was made
        QMetaObject::Connection gone;
    };

    void noteMade(QObject* object) {
        const auto after = questions().opened;
        auto [entry, added] = made_.try_emplace(object);
        entry->second.after = after;
        if (added)
            entry->second.gone = QObject::connect(object, &QObject::destroyed, this,
                                                  [this](QObject* dead) { made_.erase(dead); });
    }

    bool madeUnderInnermost(const QObject* object) const {
        const auto found = made_.find(object);
        return found != made_.end() && found->second.after >= questions().open.back();
    }

    // Whether nothing below the innermost open question can be inside `view` or the views it holds.
    bool freeToGo(const QObject& view) const {
        if (!madeUnderInnermost(&view))
            return false;
        const auto inside = view.findChildren<QObject*>();
        return std::all_of(inside.begin(), inside.end(), [this](const QObject* child) {
            return !isView(child) || madeUnderInnermost(child);
        });
    }

    std::unordered_map<const QObject*, Made> made_;
};

DeleteHold& hold() {
    static platform::NoDestructor<DeleteHold> filter;
    return *filter;
}

// Counts one question for as long as it shows.
class OpenQuestion {
public:
    OpenQuestion() {
        auto& state = questions();
        state.open.push_back(++state.opened);
        if (state.open.size() == 1)
            if (auto* application = QCoreApplication::instance())
                application->installEventFilter(&hold());
    }
    ~OpenQuestion() {
        auto& state = questions();
        state.open.pop_back();
        if (!state.open.empty())
            return;
        if (auto* application = QCoreApplication::instance())
            application->removeEventFilter(&hold());
        hold().forgetMade();
        postFlush();
    }
    OpenQuestion(const OpenQuestion&) = delete;
    OpenQuestion& operator=(const OpenQuestion&) = delete;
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
    return static_cast<int>(questions().open.size());
}

void afterQuestions(std::function<void()> work) {
    if (questions().open.empty() && questions().waiting.empty()) {
        work();
        return;
    }
    questions().waiting.push_back(std::move(work));
    if (questions().open.empty())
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
