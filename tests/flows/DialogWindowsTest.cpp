// The device dialogs in the real Qt windows (offscreen): their fields have their widths, the field
// meant to be typed in first has the focus, and their texts show whole.
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "app/flows/AppSnapshotFlow.h"
#include "app/flows/DeviceDialogs.h"
#include "app/snapshots/DeviceAppData.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/system/Defaults.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/StandIn.h"
#include "tests/support/TestSupport.h"

namespace {

// One dialog and what is expected of it. Equal minimum and maximum widths demand that exact width;
// the file dialogs ask for at least 300 and have an upper bound too large to matter.
struct Row {
    const char* dialog;
    std::function<void()> open;
    std::vector<const char*> fields; // object names of the controls measured
    int minWidth;
    int maxWidth;
    const char* focused;     // the control with the focus; nullptr: not checked
    const char* placeholder; // of the first control; nullptr: not checked
    std::string text;        // shown whole in a label of the window
};

// Runs a question that comes after background work until it has ended.
void ended(tasks::Task<> task) {
    // Spinning the event loop lets the background work finish and the question come up; the task
    // is done after the dialog has been answered.
    EXPECT_TRUE(testsupport::spinUntil([&] { return task.isDone(); }));
}

TEST(DialogWindows, FieldsHaveTheirWidthAndFocusAndTextsShowWhole) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    dialogs::QtDialogPort port;
    // Declared after the port it refers to, so the registration ends before the port is destroyed.
    dialogs::ScopedDialogPort scoped(port);
    const auto deviceID =
        testsupport::standin::attachDevice("Jo’s iPhone", {"--app", "com.example.field,Field,2.0,7"});
    // Uses the attached device's ID but a longer name than it was attached with, so texts that
    // contain the name need more room and would show whether labels get cut.
    const PhysicalDevice phone{
        deviceID, "Jo’s iPhone with a rather long name", std::nullopt, std::nullopt, {}};
    const auto udid = testsupport::standin::bootedSimulator("iPad Pro 13-inch (M4) for screenshots");
    const SimulatorDevice pad{udid, "iPad Pro 13-inch (M4) for screenshots", std::nullopt, "iOS"};
    const DeviceApp field{"com.example.field", "Field", std::nullopt, std::nullopt};
    SimulatorApp simulatorApp;
    simulatorApp.id = "com.example.field";
    simulatorApp.name = "Field";
    SimulatorInstall install;
    install.udid = udid;
    install.deviceName = pad.name;
    // The placeholder is read from the first control listed: for "Launch an app" that is field1,
    // and field0 isn't measured.
    const std::vector<Row> rows = {
        {"Open a URL",
         [&] { flows::openURLOnDevice(phone); },
         {"field0"},
         320,
         320,
         "field0",
         "myapp://orders/42 or https://…",
         "Custom schemes open their app; universal links open the app with the associated domain."},
        {"device snapshot name",
         [&] { DeviceAppData::askSnapshotName(field, phone); },
         {"field0"},
         280,
         280,
         "field0",
         nullptr,
         "Copies the app’s documents, settings, and caches from " + phone.name + "."},
        {"simulator snapshot name",
         [&] { flows::saveAppSnapshot(simulatorApp, install); },
         {"field0"},
         280,
         280,
         "field0",
         nullptr,
         "The app is stopped while its data on " + pad.name + " is copied."},
        {"Launch an app",
         [&] { ended(flows::launchOnDevice(phone)); },
         {"field1", "field2"},
         240,
         240,
         "field1",
         "-FIRDebugEnabled -UITestMode YES",
         "Arguments are split at spaces; quote values with spaces. Environment variables as KEY=value."},
        {"Language & Region",
         [&] { ended(flows::changeLanguage(pad, {})); },
         {"field0", "field1"},
         220,
         220,
         nullptr,
         nullptr,
         "Applies to the whole simulator. Running apps are relaunched; the Home Screen updates after the "
         "simulator restarts."},
        {"configuration profile",
         [&] { flows::installProfileOnDevice(phone); },
         {"fileNameEdit"},
         300,
         10000,
         nullptr,
         nullptr,
         "Choose a configuration profile to install on " + phone.name},
        {"root certificate",
         [&] { flows::trustRootCertificate(pad); },
         {"fileNameEdit"},
         300,
         10000,
         nullptr,
         nullptr,
         "Choose a root certificate (.pem, .cer, .crt, .der) to trust on " + pad.name + "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dialog);
        // Filled in by the callback through references, and new for each row so that no result
        // carries over.
        std::vector<int> widths;
        bool focused = false;
        QString placeholder;
        QStringList cut;
        bool textShown = false;
        bool inWindow = true;
        // Runs while the dialog is open and blocks `row.open`. Everything is measured here,
        // because the window may no longer exist once the dialog has ended.
        const bool answered = testsupport::answerModal(row.open, [&](QWidget* window) {
            std::vector<QWidget*> controls;
            for (const char* name : row.fields) {
                auto* control = window->findChild<QWidget*>(QString::fromLatin1(name));
                // All controls are looked up before the first width is stored, so returning false
                // leaves nothing behind. Storing at once could give three widths for two fields
                // after another attempt, and the size check would fail.
                if (control == nullptr || !control->isVisible())
                    return false;
                controls.push_back(control);
            }
            for (auto* control : controls) {
                widths.push_back(control->width());
                // findChild also finds children that are top-level windows of their own, so being
                // a descendant doesn't prove that the field is shown inside this dialog.
                inWindow = inWindow && control->window() == window;
            }
            if (row.focused != nullptr) {
                auto* wanted = window->findChild<QWidget*>(QString::fromLatin1(row.focused));
                // Asks the window for its own focus widget, which is known even if the window
                // isn't the active one. The focus may sit on an inner part, such as the line edit
                // of an editable combo box, so a descendant of the wanted control counts as well.
                auto* focus = window->focusWidget();
                focused =
                    wanted != nullptr && focus != nullptr && (focus == wanted || wanted->isAncestorOf(focus));
            }
            if (auto* edit = qobject_cast<QLineEdit*>(controls.front()))
                placeholder = edit->placeholderText();
            // A combo box has a line edit only when it is editable, hence the null check.
            if (auto* combo = qobject_cast<QComboBox*>(controls.front());
                combo != nullptr && combo->lineEdit() != nullptr)
                placeholder = combo->lineEdit()->placeholderText();
            cut = testsupport::cutLabels(window);
            // One visible label must hold exactly this text; a label that contains it among other
            // words doesn't count.
            for (const auto* label : window->findChildren<QLabel*>())
                textShown = textShown || (label->isVisible() && label->text().toStdString() == row.text);
            // Comes last because it ends the dialog. It answers as Cancel does, and lets
            // `row.open` return.
            qobject_cast<QDialog*>(window)->reject();
            return true;
        });
        // Ends the whole test, not just this row: without a window the values below would be the
        // initial ones.
        ASSERT_TRUE(answered) << "no window came up";
        EXPECT_TRUE(inWindow) << "a field is in a window of its own";
        ASSERT_EQ(widths.size(), row.fields.size());
        for (const int width : widths) {
            EXPECT_GE(width, row.minWidth);
            EXPECT_LE(width, row.maxWidth);
        }
        if (row.focused != nullptr)
            EXPECT_TRUE(focused) << row.focused << " does not have the focus";
        if (row.placeholder != nullptr)
            EXPECT_EQ(placeholder.toStdString(), row.placeholder);
        EXPECT_TRUE(textShown) << "no label shows " << row.text;
        EXPECT_TRUE(cut.isEmpty()) << cut.join(" | ").toStdString();
    }
}

} // namespace
