// The device dialogs in the real Qt windows (offscreen): their fields keep usable widths and
// their texts show whole.
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "app/flows/DeviceDialogs.h"
#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/system/Defaults.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/TestSupport.h"

namespace {

struct Row {
    const char* dialog;
    std::function<void()> open;
    const char* field; // object name of the control measured
    int minWidth;
    int maxWidth;
    const char* placeholder; // nullptr: not checked
    std::string text;        // shown whole in a label of the window
};

TEST(DialogWindows, FieldsKeepTheirWidthAndTextsShowWhole) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    dialogs::QtDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    const PhysicalDevice phone{
        "00008110-000A", "Jo’s iPhone with a rather long name", std::nullopt, std::nullopt, {}};
    const SimulatorDevice pad{"7A2C0B9E-0000-4000-8000-000000000001", "iPad Pro 13-inch (M4) for screenshots",
                              std::nullopt, "iOS"};
    const std::vector<Row> rows = {
        {"Open a URL", [&] { flows::openURLOnDevice(phone); }, "field0", 320, 320,
         "myapp://orders/42 or https://…",
         "Custom schemes open their app; universal links open the app with the associated domain."},
        {"configuration profile", [&] { flows::installProfileOnDevice(phone); }, "fileNameEdit", 300, 10000,
         nullptr, "Choose a configuration profile to install on " + phone.name},
        {"root certificate", [&] { flows::trustRootCertificate(pad); }, "fileNameEdit", 300, 10000, nullptr,
         "Choose a root certificate (.pem, .cer, .crt, .der) to trust on " + pad.name + "."},
    };
    for (const auto& row : rows) {
        int width = -1;
        QString placeholder;
        QStringList cut;
        bool textShown = false;
        bool inWindow = false;
        const bool answered = testsupport::answerModal(row.open, [&](QWidget* window) {
            auto* field = window->findChild<QWidget*>(QString::fromLatin1(row.field));
            if (field == nullptr || !field->isVisible())
                return false;
            width = field->width();
            inWindow = field->window() == window;
            if (auto* combo = qobject_cast<QComboBox*>(field);
                combo != nullptr && combo->lineEdit() != nullptr)
                placeholder = combo->lineEdit()->placeholderText();
            cut = testsupport::cutLabels(window);
            for (const auto* label : window->findChildren<QLabel*>())
                textShown = textShown || (label->isVisible() && label->text().toStdString() == row.text);
            qobject_cast<QDialog*>(window)->reject();
            return true;
        });
        ASSERT_TRUE(answered) << row.dialog << ": no window came up";
        EXPECT_TRUE(inWindow) << row.dialog << ": the field is in a window of its own";
        EXPECT_GE(width, row.minWidth) << row.dialog;
        EXPECT_LE(width, row.maxWidth) << row.dialog;
        if (row.placeholder != nullptr)
            EXPECT_EQ(placeholder.toStdString(), row.placeholder) << row.dialog;
        EXPECT_TRUE(textShown) << row.dialog << ": no label shows " << row.text;
        EXPECT_TRUE(cut.isEmpty()) << row.dialog << ": " << cut.join(" | ").toStdString();
    }
}

} // namespace
