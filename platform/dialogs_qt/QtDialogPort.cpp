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

#include <optional>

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

// An alert while it runs: the window, built step by step from the request, and what its fields
// and buttons answer.
class AlertWindow {
public:
    explicit AlertWindow(const AlertRequest& request);
    AlertWindow(const AlertWindow&) = delete;
    AlertWindow& operator=(const AlertWindow&) = delete;

    // Shows the alert until a button or the window's own cancel ends it.
    AlertResponse run();

private:
    QVBoxLayout* addHeader();
    void addFields();
    QWidget* makeTextField(const AlertField& field);
    QWidget* makeChoiceField(const AlertField& field);
    QWidget* makeCheckbox(const AlertField& field);
    void addErrorLine();
    void followPopUps();
    void addButtons();
    void dressButton(QPushButton& button, std::size_t index, bool destructive) const;
    void press(std::size_t index);
    void refuse(const std::string& problem);
    QWidget* focusedControl() const;
    std::vector<std::string> values() const;

    const AlertRequest& request_;
    QDialog dialog_;
    std::optional<KeepAbove> above_;
    QVBoxLayout* column_ = nullptr;
    QLabel* error_ = nullptr;
    // One of each per field, in order.
    std::vector<std::function<std::string()>> readers_;
    std::vector<std::function<void(const std::string&)>> writers_;
    std::vector<QComboBox*> popUps_;
    // The control of each field, in order.
    std::vector<QWidget*> controls_;
    QLineEdit* firstText_ = nullptr;
    std::vector<std::string> titles_;
    std::size_t chosen_ = 0;
    // Set while the fields take what a pop-up's change answered.
    bool applying_ = false;
};

AlertWindow::AlertWindow(const AlertRequest& request)
    : request_(request)
    , titles_(request.buttons.empty() ? std::vector<std::string>{"OK"} : request.buttons)
    , chosen_(titles_.size() - 1) {
    dialog_.setObjectName(QStringLiteral("alert"));
    dialog_.setWindowTitle(QString::fromStdString(request.message));
    above_.emplace(dialog_);
    column_ = addHeader();
    addFields();
    addErrorLine();
    followPopUps();
    addButtons();
}

AlertResponse AlertWindow::run() {
    if (auto* focused = focusedControl())
        focused->setFocus();
    dialog_.exec();
    return AlertResponse{chosen_, values()};
}

// The style's icon beside a column with the message in bold and the informative text; answers
// that column, where the rest goes.
QVBoxLayout* AlertWindow::addHeader() {
    auto* top = new QHBoxLayout(&dialog_);
    top->setSpacing(16);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("alertIcon"));
    icon->setPixmap(dialog_.style()->standardIcon(iconOf(request_.style), nullptr, &dialog_).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    top->addLayout(column, 1);
    auto* message =
        new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromStdString(request_.message).toHtmlEscaped()));
    message->setTextFormat(Qt::RichText);
    message->setWordWrap(true);
    column->addWidget(message);
    if (!request_.informativeText.empty()) {
        auto* info = plainLabel(QString::fromStdString(request_.informativeText));
        info->setWordWrap(true);
        column->addWidget(info);
    }
    return column;
}

// The fields in a form, each control named "field<index>", labelled unless it is a check box or
// has no label.
void AlertWindow::addFields() {
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    for (std::size_t index = 0; index < request_.fields.size(); ++index) {
        const auto& field = request_.fields[index];
        QWidget* control = nullptr;
        switch (field.kind) {
        case AlertField::Kind::text:
            control = makeTextField(field);
            break;
        case AlertField::Kind::comboBox:
        case AlertField::Kind::popUp:
            control = makeChoiceField(field);
            break;
        case AlertField::Kind::checkbox:
            control = makeCheckbox(field);
            break;
        }
        control->setObjectName(QStringLiteral("field%1").arg(index));
        controls_.push_back(control);
        if (field.width > 0)
            control->setFixedWidth(field.width);
        if (field.kind == AlertField::Kind::checkbox || field.label.empty())
            form->addRow(QString(), control);
        else
            form->addRow(plainLabel(QString::fromStdString(field.label)), control);
    }
    column_->addLayout(form);
}

QWidget* AlertWindow::makeTextField(const AlertField& field) {
    auto* edit = new QLineEdit(QString::fromStdString(field.value));
    edit->setPlaceholderText(QString::fromStdString(field.placeholder));
    edit->setMinimumWidth(240);
    readers_.push_back([edit] { return edit->text().toStdString(); });
    writers_.push_back([edit](const std::string& v) { edit->setText(QString::fromStdString(v)); });
    if (firstText_ == nullptr)
        firstText_ = edit;
    return edit;
}

// An editable combo box or a pop-up with the field's items; those of a keyed pop-up carry their
// identifiers.
QComboBox* choiceBox(const AlertField& field, bool keyed) {
    auto* combo = new QComboBox;
    combo->setEditable(field.kind == AlertField::Kind::comboBox);
    // An editable box shows its placeholder in its line edit, whenever that is empty.
    if (combo->isEditable())
        combo->lineEdit()->setPlaceholderText(QString::fromStdString(field.placeholder));
    else
        combo->setPlaceholderText(QString::fromStdString(field.placeholder));
    for (std::size_t i = 0; i < field.options.size(); ++i) {
        const QString title = QString::fromStdString(field.options[i]);
        if (keyed)
            combo->addItem(
                title, QString::fromStdString(i < field.optionValues.size() ? field.optionValues[i] : ""));
        else
            combo->addItem(title);
    }
    return combo;
}

// A choice answers its chosen item's title or, when the items have identifiers, its identifier.
QWidget* AlertWindow::makeChoiceField(const AlertField& field) {
    const bool keyed = field.kind == AlertField::Kind::popUp && !field.optionValues.empty();
    auto* combo = choiceBox(field, keyed);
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
        readers_.push_back([combo] { return combo->currentData().toString().toStdString(); });
    else
        readers_.push_back([combo] { return combo->currentText().toStdString(); });
    writers_.push_back(choose);
    if (field.kind == AlertField::Kind::popUp)
        popUps_.push_back(combo);
    return combo;
}

QWidget* AlertWindow::makeCheckbox(const AlertField& field) {
    auto* box = new QCheckBox(literal(field.label));
    box->setChecked(field.value == "1");
    readers_.push_back([box] { return std::string(box->isChecked() ? "1" : "0"); });
    writers_.push_back([box](const std::string& v) { box->setChecked(v == "1"); });
    return box;
}

// Where a refused answer is told; hidden until then.
void AlertWindow::addErrorLine() {
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("alertError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: red"));
    error_->hide();
    column_->addWidget(error_);
}

// Picking another item may change what the other fields show.
void AlertWindow::followPopUps() {
    for (auto* combo : popUps_) {
        const auto field = static_cast<std::size_t>(combo->objectName().mid(5).toULongLong());
        QObject::connect(combo, &QComboBox::currentIndexChanged, &dialog_, [this, field] {
            if (applying_ || !request_.onChange)
                return;
            const auto changed = request_.onChange(field, values());
            if (!changed || changed->size() != writers_.size())
                return;
            applying_ = true;
            for (std::size_t i = 0; i < writers_.size(); ++i)
                if (i != field)
                    writers_[i]((*changed)[i]);
            applying_ = false;
        });
    }
}

// The buttons in order; the first is the default, unless it is destructive: then it is red and
// the last one is the default.
void AlertWindow::addButtons() {
    auto* buttons = new QDialogButtonBox;
    const bool destructive = request_.destructive && titles_.size() > 1;
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        const auto role =
            destructive && i == 0 ? QDialogButtonBox::DestructiveRole : QDialogButtonBox::ActionRole;
        auto* button = new QPushButton(literal(titles_[i]));
        buttons->addButton(button, role);
        dressButton(*button, i, destructive);
        QObject::connect(button, &QPushButton::clicked, &dialog_, [this, i] { press(i); });
    }
    column_->addWidget(buttons);
}

void AlertWindow::dressButton(QPushButton& button, std::size_t index, bool destructive) const {
    button.setAutoDefault(false);
    if (destructive && index == 0) {
        QPalette red = button.palette();
        red.setColor(QPalette::ButtonText, QColor(215, 0, 21));
        button.setPalette(red);
        button.setProperty("destructive", true);
    }
    if (index == (destructive ? titles_.size() - 1 : 0)) {
        button.setDefault(true);
        button.setAutoDefault(true);
    }
}

// Every button but the last (the cancel position) answers only what the request's check accepts.
void AlertWindow::press(std::size_t index) {
    if (request_.validate && index + 1 < titles_.size()) {
        if (auto problem = request_.validate(values())) {
            refuse(*problem);
            return;
        }
    }
    chosen_ = index;
    dialog_.accept();
}

// Keeps the alert open, tells why under the fields and offers the first text field again.
void AlertWindow::refuse(const std::string& problem) {
    error_->setText(QString::fromStdString(problem));
    error_->show();
    growToFit(dialog_);
    if (firstText_ != nullptr) {
        firstText_->setFocus();
        firstText_->selectAll();
    }
    QApplication::beep();
}

// The request's choice, else the first field that takes text.
QWidget* AlertWindow::focusedControl() const {
    if (request_.focus && *request_.focus < controls_.size())
        return controls_[*request_.focus];
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (request_.fields[i].kind == AlertField::Kind::text ||
            request_.fields[i].kind == AlertField::Kind::comboBox)
            return controls_[i];
    return nullptr;
}

std::vector<std::string> AlertWindow::values() const {
    std::vector<std::string> v;
    for (const auto& read : readers_)
        v.push_back(read());
    return v;
}

} // namespace

void QtDialogPort::install() {
    static platform::NoDestructor<QtDialogPort> port;
    DialogPort::setShared(&*port);
}

AlertResponse QtDialogPort::showAlert(const AlertRequest& request) {
    AlertWindow alert(request);
    return alert.run();
}

std::optional<std::vector<std::filesystem::path>>
QtDialogPort::showOpenPanel(const OpenPanelRequest& request) {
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

std::optional<std::string> QtDialogPort::showTextPrompt(const TextPromptRequest& request) {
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
