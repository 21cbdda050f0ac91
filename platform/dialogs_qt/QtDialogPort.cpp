#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/dialogs_qt/KeepAbove.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/system/NoDestructor.h"

namespace dialogs {

namespace {

// A button or check box title shown as written: "&" is not a keyboard mnemonic.
QString literal(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QStyle::StandardPixmap iconOf(AlertRequest::Style style) {
    switch (style) {
    case AlertRequest::Style::warning:
        return QStyle::SP_MessageBoxWarning;
    case AlertRequest::Style::critical:
        return QStyle::SP_MessageBoxCritical;
    case AlertRequest::Style::informational:
        break;
    }
    return QStyle::SP_MessageBoxInformation;
}

// Makes a shown dialog tall enough for its wrapped labels at its present width. Qt sizes a
// window to its layout only when it first shows; a label shown later (an error) would otherwise
// squeeze the others, cutting their lines.
void growToFit(QDialog& dialog) {
    QLayout* layout = dialog.layout();
    layout->activate();
    const int width = dialog.width();
    const int needed =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    if (dialog.height() < needed)
        dialog.resize(width, needed);
}

} // namespace

void QtDialogPort::install() {
    static platform::NoDestructor<QtDialogPort> port;
    DialogPort::setShared(&*port);
}

AlertResponse QtDialogPort::runAlert(const AlertRequest& request) {
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("alert"));
    dialog.setWindowTitle(QString::fromStdString(request.message));
    KeepAbove above(dialog);
    auto* top = new QHBoxLayout(&dialog);
    top->setSpacing(16);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("alertIcon"));
    icon->setPixmap(dialog.style()->standardIcon(iconOf(request.style), nullptr, &dialog).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout;
    top->addLayout(layout, 1);
    auto* message =
        new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromStdString(request.message).toHtmlEscaped()));
    message->setTextFormat(Qt::RichText);
    message->setWordWrap(true);
    layout->addWidget(message);
    if (!request.informativeText.empty()) {
        auto* info = plainLabel(QString::fromStdString(request.informativeText));
        info->setWordWrap(true);
        layout->addWidget(info);
    }
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    std::vector<std::function<std::string()>> readers;
    std::vector<std::function<void(const std::string&)>> writers;
    std::vector<QComboBox*> popUps;
    QLineEdit* firstText = nullptr;
    for (std::size_t index = 0; index < request.fields.size(); ++index) {
        const auto& field = request.fields[index];
        QWidget* control = nullptr;
        switch (field.kind) {
        case AlertField::Kind::text: {
            auto* edit = new QLineEdit(QString::fromStdString(field.value));
            edit->setPlaceholderText(QString::fromStdString(field.placeholder));
            edit->setMinimumWidth(240);
            readers.push_back([edit] { return edit->text().toStdString(); });
            writers.push_back([edit](const std::string& v) { edit->setText(QString::fromStdString(v)); });
            if (firstText == nullptr)
                firstText = edit;
            control = edit;
            break;
        }
        case AlertField::Kind::comboBox:
        case AlertField::Kind::popUp: {
            auto* combo = new QComboBox;
            combo->setEditable(field.kind == AlertField::Kind::comboBox);
            // An editable box shows its placeholder in its line edit, whenever that is empty.
            if (combo->isEditable())
                combo->lineEdit()->setPlaceholderText(QString::fromStdString(field.placeholder));
            else
                combo->setPlaceholderText(QString::fromStdString(field.placeholder));
            const bool keyed = field.kind == AlertField::Kind::popUp && !field.optionValues.empty();
            for (std::size_t i = 0; i < field.options.size(); ++i) {
                const QString title = QString::fromStdString(field.options[i]);
                if (keyed)
                    combo->addItem(title, QString::fromStdString(
                                              i < field.optionValues.size() ? field.optionValues[i] : ""));
                else
                    combo->addItem(title);
            }
            auto choose = [combo, keyed](const std::string& v) {
                const QString value = QString::fromStdString(v);
                if (!keyed) {
                    combo->setCurrentText(value);
                    return;
                }
                if (const int at = combo->findData(value); at >= 0)
                    combo->setCurrentIndex(at);
            };
            choose(field.value);
            if (keyed)
                readers.push_back([combo] { return combo->currentData().toString().toStdString(); });
            else
                readers.push_back([combo] { return combo->currentText().toStdString(); });
            writers.push_back(choose);
            if (field.kind == AlertField::Kind::popUp)
                popUps.push_back(combo);
            control = combo;
            break;
        }
        case AlertField::Kind::checkbox: {
            auto* box = new QCheckBox(literal(field.label));
            box->setChecked(field.value == "1");
            readers.push_back([box] { return std::string(box->isChecked() ? "1" : "0"); });
            writers.push_back([box](const std::string& v) { box->setChecked(v == "1"); });
            control = box;
            break;
        }
        }
        control->setObjectName(QStringLiteral("field%1").arg(index));
        if (field.width > 0)
            control->setFixedWidth(field.width);
        if (field.kind == AlertField::Kind::checkbox || field.label.empty())
            form->addRow(QString(), control);
        else
            form->addRow(plainLabel(QString::fromStdString(field.label)), control);
    }
    layout->addLayout(form);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("alertError"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: red"));
    error->hide();
    layout->addWidget(error);

    auto values = [&] {
        std::vector<std::string> v;
        for (auto& read : readers)
            v.push_back(read());
        return v;
    };
    // Picking another item may change what the other fields show.
    bool applying = false;
    for (auto* combo : popUps) {
        const auto field = static_cast<std::size_t>(combo->objectName().mid(5).toULongLong());
        QObject::connect(combo, &QComboBox::currentIndexChanged, &dialog, [&, field] {
            if (applying || !request.onChange)
                return;
            const auto changed = request.onChange(field, values());
            if (!changed || changed->size() != writers.size())
                return;
            applying = true;
            for (std::size_t i = 0; i < writers.size(); ++i)
                if (i != field)
                    writers[i]((*changed)[i]);
            applying = false;
        });
    }

    auto* buttons = new QDialogButtonBox;
    std::vector<std::string> titles =
        request.buttons.empty() ? std::vector<std::string>{"OK"} : request.buttons;
    std::size_t chosen = titles.size() - 1;
    const bool destructive = request.destructive && titles.size() > 1;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto role =
            destructive && i == 0 ? QDialogButtonBox::DestructiveRole : QDialogButtonBox::ActionRole;
        auto* button = new QPushButton(literal(titles[i]));
        buttons->addButton(button, role);
        button->setAutoDefault(false);
        if (destructive && i == 0) {
            QPalette red = button->palette();
            red.setColor(QPalette::ButtonText, QColor(215, 0, 21));
            button->setPalette(red);
            button->setProperty("destructive", true);
        }
        if (i == (destructive ? titles.size() - 1 : 0)) {
            button->setDefault(true);
            button->setAutoDefault(true);
        }
        QObject::connect(button, &QPushButton::clicked, &dialog, [&, i] {
            if (request.validate && i + 1 < titles.size()) {
                if (auto problem = request.validate(values())) {
                    error->setText(QString::fromStdString(*problem));
                    error->show();
                    growToFit(dialog);
                    if (firstText != nullptr) {
                        firstText->setFocus();
                        firstText->selectAll();
                    }
                    QApplication::beep();
                    return;
                }
            }
            chosen = i;
            dialog.accept();
        });
    }
    layout->addWidget(buttons);
    if (firstText != nullptr)
        firstText->setFocus();
    dialog.exec();
    return AlertResponse{chosen, values()};
}

std::optional<std::vector<std::filesystem::path>>
QtDialogPort::runOpenPanel(const OpenPanelRequest& request) {
    // The message goes above the chooser, wrapped to its width: in the chooser's own labels a
    // long message would widen their column and squeeze the file-name field.
    QDialog window;
    window.setObjectName(QStringLiteral("openPanel"));
    window.setWindowTitle(QString::fromStdString(request.message));
    KeepAbove above(window);
    auto* layout = new QVBoxLayout(&window);
    if (!request.message.empty()) {
        auto* message = plainLabel(QString::fromStdString(request.message));
        message->setObjectName(QStringLiteral("panelMessage"));
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    auto* dialog = new QFileDialog(&window);
    // A dialog made with no window type is still a window of its own; this one is a part of ours.
    dialog->setWindowFlags(Qt::Widget);
    dialog->setSizeGripEnabled(false);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!request.prompt.empty())
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (request.chooseFolders && !request.chooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(request.allowsMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.canCreateFolders)
        dialog->setOption(QFileDialog::ReadOnly);
    if (!request.allowedExtensions.empty()) {
        QStringList patterns;
        for (const auto& ext : request.allowedExtensions)
            patterns << QStringLiteral("*.%1").arg(QString::fromStdString(ext));
        dialog->setNameFilter(patterns.join(' '));
    }
    if (request.startFolder)
        dialog->setDirectory(QString::fromStdString(request.startFolder->string()));
    layout->addWidget(dialog, 1);
    // A dialog starts hidden, also as a child.
    dialog->show();
    // The chooser's own buttons and keys end it; its end is the window's.
    QObject::connect(dialog, &QDialog::finished, &window, &QDialog::done);
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::filesystem::path> chosen;
    for (const auto& file : dialog->selectedFiles())
        chosen.emplace_back(file.toStdString());
    return chosen;
}

std::optional<std::string> QtDialogPort::runTextPrompt(const TextPromptRequest& request) {
    QInputDialog dialog;
    KeepAbove above(dialog);
    dialog.setWindowTitle(QString::fromStdString(request.title));
    dialog.setLabelText(QString::fromStdString(request.message));
    dialog.setTextValue(QString::fromStdString(request.initialText));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().toStdString();
}

} // namespace dialogs
