#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialogs {

// One input of an alert's accessory area.
struct AlertField {
    enum class Kind { text, comboBox, popUp, checkbox };
    Kind kind = Kind::text;
    std::string label; // shown before the control; may be empty
    std::string value; // initial text, chosen item, or "1"/"0" for a checkbox
    std::string placeholder;
    std::vector<std::string> options; // items of a combo box or pop-up, as shown
    // What each item of a pop-up stands for (an identifier), in the order of `options`. When
    // given, `value` names the item to choose by it and the answer reports the chosen item's
    // one, so that items of equal titles stay apart.
    std::vector<std::string> optionValues;
    // The control's width in points. A text field or combo box states its own: the port's
    // fallback for 0 fits no dialog in particular.
    int width = 0;
};

struct AlertRequest {
    enum class Style { informational, warning, critical };
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons; // first is the default; empty means a single "OK"
    Style style = Style::informational;
    std::vector<AlertField> fields;
    // The first button is a destructive choice: drawn red and never the default, so Return does
    // not choose it (it goes to the last button).
    bool destructive = false;
    // The field (an index into `fields`) that has the keyboard focus when the alert shows; none
    // gives it to the first text field or combo box.
    std::optional<std::size_t> focus;
    // Called when a button other than the last is pressed with the fields' values; an answer
    // keeps the alert open and is shown under the fields as an error.
    // A refused answer also selects the first text field's text and beeps.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> validate;
    // Called when the user picks another item of a pop-up, with that field's index and every
    // field's value; an answer (one value per field) replaces what the fields show.
    std::function<std::optional<std::vector<std::string>>(std::size_t field, const std::vector<std::string>&)>
        onChange;
};

struct AlertResponse {
    std::size_t button = 0;          // index into the request's buttons
    std::vector<std::string> values; // one per field, in order
};

struct OpenPanelRequest {
    std::string message;
    std::string prompt;                         // the confirm button's title; empty for the default
    std::vector<std::string> allowedExtensions; // empty: any file
    bool chooseFiles = true;
    bool chooseFolders = false;
    bool allowsMultiple = false;
    bool canCreateFolders = false;
    std::optional<std::filesystem::path> startFolder;
};

struct TextPromptRequest {
    std::string title;
    std::string message;
    std::string initialText;
};

// Everything the application asks the user in a modal window goes through this port, so that a
// test scripts the answers and nothing ever waits on a real window. Main thread only.
//
// Questions that wait. A question runs a nested event loop: while it shows, the panel rebuilds,
// the status menu is built anew, windows close and models change. The port keeps one rule for
// every asker, so that no caller has to remember it:
//
//   While any question is open, no view (a widget, a menu row) that existed when the innermost
//   open question opened is destroyed by a deferred delete (`deleteLater`, a window closed with
//   Qt::WA_DeleteOnClose), nor one that holds such a view: each is hidden and held back, and
//   carried out once the last open question has closed, when control is back in the loop that
//   asked. Work handed to afterQuestions() waits the same way. A view made after the innermost
//   question opened, holding only views made since, goes as usual: no code below that question
//   can be in it, so rebuilds while a question shows free what the rebuild before made. Other
//   objects go as usual.
//
// So a view (a panel section, a card, a window, a drawn menu) that asked is still there when its
// question returns, even if the panel rebuilt past it meanwhile. What follows from it for askers
// and for the code that retires views:
// - Views that can ask are retired with `deleteLater`, never deleted outright; the panel's and the
//   menu's rebuilds do so, and the menu retires its old model through afterQuestions().
// - An asker takes by value what it acts on (the app, the install, the device) before asking: the
//   view still lives afterwards, but what it shows may have moved on to another app or device.
//   What the user confirmed is done for what the question named.
// - A view made while the question showed may be gone when it returns, once retired: an asker
//   keeps no pointer across its question to a view it did not have when it asked, other than
//   one it reaches anew through what it had.
class DialogPort {
public:
    virtual ~DialogPort() = default;
    // Each shows one question and counts as an open question until it returns.
    AlertResponse runAlert(const AlertRequest& request);
    // The chosen items, or nothing when the panel was cancelled.
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest& request);
    std::optional<std::string> runTextPrompt(const TextPromptRequest& request);

    // The port in use: the one put in place (the application installs its Qt windows at
    // start-up), else a port that shows nothing and cancels every question.
    static DialogPort& shared();
    // `nullptr` goes back to the cancelling port.
    static void setShared(DialogPort* port);

protected:
    // What a port shows; the public questions above wrap them in the rule.
    virtual AlertResponse showAlert(const AlertRequest& request) = 0;
    virtual std::optional<std::vector<std::filesystem::path>>
    showOpenPanel(const OpenPanelRequest& request) = 0;
    virtual std::optional<std::string> showTextPrompt(const TextPromptRequest& request) = 0;
};

// How many questions of the port are open now (nested ones each count).
int openQuestions();

// Runs `work` on the main thread once no question is open: at once when none is, else from the
// event loop after the last open one has closed. Used to retire what an open question's asker
// may still be using.
void afterQuestions(std::function<void()> work);

// The answer to an alert that the user cancels: its last button (the cancel position; 0 when it
// has none, for its single "OK") with every field left at its initial value.
AlertResponse cancelledAlert(const AlertRequest& request);

// The values of an alert's fields after the user picks `value` in the pop-up `field`: the pick,
// then whatever the request's onChange answers for it.
std::vector<std::string> pickInAlert(const AlertRequest& request, std::vector<std::string> values,
                                     std::size_t field, const std::string& value);

// Puts a port in place for the life of the guard, then the one that was in place before.
class ScopedDialogPort {
public:
    explicit ScopedDialogPort(DialogPort& port)
        : previous_(&DialogPort::shared()) {
        DialogPort::setShared(&port);
    }
    ~ScopedDialogPort() { DialogPort::setShared(previous_); }
    ScopedDialogPort(const ScopedDialogPort&) = delete;
    ScopedDialogPort& operator=(const ScopedDialogPort&) = delete;

private:
    DialogPort* previous_;
};

} // namespace dialogs
