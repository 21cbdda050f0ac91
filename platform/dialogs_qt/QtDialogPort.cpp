#include "platform/dialogs_qt/QtDialogPort.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace dialogs {

void QtDialogPort::install() {
    static QtDialogPort port;
    DialogPort::setShared(&port);
}

AlertResponse QtDialogPort::runAlert(const AlertRequest& request) {
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(request.message));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message =
        new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromStdString(request.message).toHtmlEscaped()));
    layout->addWidget(message);
    if (!request.informativeText.empty()) {
        auto* info = new QLabel(QString::fromStdString(request.informativeText));
        info->setWordWrap(true);
        layout->addWidget(info);
    }
    auto* form = new QFormLayout;
    std::vector<std::function<std::string()>> readers;
    for (const auto& field : request.fields) {
        QWidget* control = nullptr;
        switch (field.kind) {
        case AlertField::Kind::text: {
            auto* edit = new QLineEdit(QString::fromStdString(field.value));
            edit->setPlaceholderText(QString::fromStdString(field.placeholder));
            readers.push_back([edit] { return edit->text().toStdString(); });
            control = edit;
            break;
        }
        case AlertField::Kind::comboBox:
        case AlertField::Kind::popUp: {
            auto* combo = new QComboBox;
            combo->setEditable(field.kind == AlertField::Kind::comboBox);
            for (const auto& option : field.options)
                combo->addItem(QString::fromStdString(option));
            combo->setCurrentText(QString::fromStdString(field.value));
            readers.push_back([combo] { return combo->currentText().toStdString(); });
            control = combo;
            break;
        }
        case AlertField::Kind::checkbox: {
            auto* box = new QCheckBox(QString::fromStdString(field.label));
            box->setChecked(field.value == "1");
            readers.push_back([box] { return std::string(box->isChecked() ? "1" : "0"); });
            control = box;
            break;
        }
        }
        if (field.kind == AlertField::Kind::checkbox || field.label.empty())
            form->addRow(control);
        else
            form->addRow(QString::fromStdString(field.label), control);
    }
    layout->addLayout(form);
    auto* error = new QLabel;
    error->setStyleSheet(QStringLiteral("color: red"));
    error->hide();
    layout->addWidget(error);

    auto* buttons = new QDialogButtonBox;
    std::vector<std::string> titles =
        request.buttons.empty() ? std::vector<std::string>{"OK"} : request.buttons;
    std::size_t chosen = titles.size() - 1;
    auto values = [&] {
        std::vector<std::string> v;
        for (auto& read : readers)
            v.push_back(read());
        return v;
    };
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* button = buttons->addButton(QString::fromStdString(titles[i]), QDialogButtonBox::ActionRole);
        if (i == 0)
            button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&, i] {
            if (request.validate && i + 1 < titles.size()) {
                if (auto problem = request.validate(values())) {
                    error->setText(QString::fromStdString(*problem));
                    error->show();
                    return;
                }
            }
            chosen = i;
            dialog.accept();
        });
    }
    layout->addWidget(buttons);
    dialog.exec();
    return AlertResponse{chosen, values()};
}

std::optional<std::vector<std::filesystem::path>>
QtDialogPort::runOpenPanel(const OpenPanelRequest& request) {
    QFileDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(request.message));
    dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(request.message));
    if (!request.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (request.chooseFolders && !request.chooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(request.allowsMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.canCreateFolders)
        dialog.setOption(QFileDialog::ReadOnly);
    if (!request.allowedExtensions.empty()) {
        QStringList patterns;
        for (const auto& ext : request.allowedExtensions)
            patterns << QStringLiteral("*.%1").arg(QString::fromStdString(ext));
        dialog.setNameFilter(patterns.join(' '));
    }
    if (request.startFolder)
        dialog.setDirectory(QString::fromStdString(request.startFolder->string()));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::filesystem::path> chosen;
    for (const auto& file : dialog.selectedFiles())
        chosen.emplace_back(file.toStdString());
    return chosen;
}

std::optional<std::string> QtDialogPort::runTextPrompt(const TextPromptRequest& request) {
    bool ok = false;
    const auto text = QInputDialog::getText(nullptr, QString::fromStdString(request.title),
                                            QString::fromStdString(request.message), QLineEdit::Normal,
                                            QString::fromStdString(request.initialText), &ok);
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

} // namespace dialogs
