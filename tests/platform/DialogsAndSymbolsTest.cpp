#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/dialogs_qt/QtDialogPort.h"
#include "platform/symbols/SymbolIcons.h"
#include "tests/support/ModalWindows.h"
#include "tests/support/ScriptedDialogPort.h"
#include "tests/support/TestSupport.h"

TEST(Dialogs, ScriptedAnswersAreGivenInOrderAndRequestsRecorded) {
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    port.alertAnswers.push_back({0, {"Snapshot 1"}});

    dialogs::AlertRequest request;
    request.message = "Save a snapshot";
    request.buttons = {"Save", "Cancel"};
    request.fields.push_back({dialogs::AlertField::Kind::text, "", "Snapshot", "", {}, {}, 280});
    auto first = dialogs::DialogPort::shared().runAlert(request);
    EXPECT_EQ(first.button, 0u);
    EXPECT_EQ(first.values, std::vector<std::string>{"Snapshot 1"});

    // With the script used up an alert is cancelled with its fields unchanged.
    auto second = dialogs::DialogPort::shared().runAlert(request);
    EXPECT_EQ(second.button, 1u);
    EXPECT_EQ(second.values, std::vector<std::string>{"Snapshot"});
    ASSERT_EQ(port.alerts.size(), 2u);
    EXPECT_EQ(port.alerts[0].message, "Save a snapshot");

    EXPECT_FALSE(dialogs::DialogPort::shared().runOpenPanel({}));
    port.panelAnswers.push_back(std::vector<std::filesystem::path>{"/tmp/a.png"});
    EXPECT_EQ(dialogs::DialogPort::shared().runOpenPanel({})->front(), "/tmp/a.png");

    // An alert that leaves a field's width to the port, or focuses a field it lacks, is a fault.
    auto unsized = request;
    unsized.fields.push_back({dialogs::AlertField::Kind::comboBox, "", "", "", {}});
    EXPECT_NONFATAL_FAILURE(dialogs::DialogPort::shared().runAlert(unsized), "gives field 1 no width");
    auto misfocused = request;
    misfocused.focus = 1;
    EXPECT_NONFATAL_FAILURE(dialogs::DialogPort::shared().runAlert(misfocused), "focuses field 1 of 1");
}

TEST(Dialogs, WithNoPortInPlaceEveryQuestionIsCancelled) {
    struct Row {
        std::vector<std::string> buttons;
        std::size_t cancel;
    };
    for (const auto& row : {Row{{"Save", "Cancel"}, 1}, Row{{}, 0}, Row{{"Erase", "Keep", "Cancel"}, 2}}) {
        dialogs::AlertRequest request;
        request.buttons = row.buttons;
        request.fields.push_back({dialogs::AlertField::Kind::text, "", "Snapshot", "", {}});
        request.fields.push_back({dialogs::AlertField::Kind::checkbox, "Include data", "1", "", {}});
        auto answer = dialogs::DialogPort::shared().runAlert(request);
        EXPECT_EQ(answer.button, row.cancel) << row.buttons.size() << " buttons";
        EXPECT_EQ(answer.values, (std::vector<std::string>{"Snapshot", "1"}));
    }
    EXPECT_FALSE(dialogs::DialogPort::shared().runOpenPanel({}));
    EXPECT_FALSE(dialogs::DialogPort::shared().runTextPrompt({}));

    // A guard hands back the port that was in place before it, down to the cancelling one.
    dialogs::ScriptedDialogPort outer, inner;
    {
        dialogs::ScopedDialogPort scopedOuter(outer);
        {
            dialogs::ScopedDialogPort scopedInner(inner);
            EXPECT_EQ(&dialogs::DialogPort::shared(), &inner);
        }
        EXPECT_EQ(&dialogs::DialogPort::shared(), &outer);
    }
    dialogs::DialogPort::shared().runTextPrompt({});
    EXPECT_TRUE(outer.prompts.empty() && inner.prompts.empty());
}

TEST(Dialogs, TheInstalledQtPortShowsAnAlertAndReadsItsFields) {
    testsupport::ensureApplication();
    dialogs::QtDialogPort::install();
    dialogs::AlertRequest request;
    request.message = "Save a snapshot";
    request.buttons = {"Save", "Cancel"};
    request.fields.push_back({dialogs::AlertField::Kind::text, "Name", "Snapshot", "", {}});
    request.fields.push_back({dialogs::AlertField::Kind::checkbox, "Include data", "0", "", {}});
    std::vector<std::string> validated;
    request.validate = [&](const std::vector<std::string>& values) -> std::optional<std::string> {
        validated = values;
        return std::nullopt;
    };

    // Answers the window as a user would once it is up.
    bool answered = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* window = QApplication::activeModalWidget();
        if (window == nullptr || answered)
            return;
        auto* name = window->findChild<QLineEdit*>();
        auto* include = window->findChild<QCheckBox*>();
        QPushButton* save = nullptr;
        for (auto* button : window->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Save"))
                save = button;
        if (name == nullptr || include == nullptr || save == nullptr)
            return;
        answered = true;
        name->setText(QStringLiteral("Before update"));
        include->setChecked(true);
        save->click();
    });
    user.start(10);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* window = QApplication::activeModalWidget())
            window->close();
    });
    giveUp.start(30000);

    auto answer = dialogs::DialogPort::shared().runAlert(request);
    dialogs::DialogPort::setShared(nullptr);
    ASSERT_TRUE(answered) << "no Qt window came up";
    EXPECT_EQ(answer.button, 0u);
    EXPECT_EQ(answer.values, (std::vector<std::string>{"Before update", "1"}));
    EXPECT_EQ(validated, answer.values);
}

TEST(Symbols, KnownNamesDrawAndUnknownNamesGiveNothing) {
    testsupport::ensureApplication();
    for (const char* name : {"camera", "keyboard", "sidebar.right", "app.dashed", "wifi.slash"}) {
        ASSERT_TRUE(symbols::materialName(name)) << name;
        const auto image = symbols::symbolImage(name, Qt::black, 32);
        ASSERT_FALSE(image.isNull()) << name;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        // A glyph, not the ligature's letters squeezed into the square nor an empty box.
        EXPECT_GT(inked, 20) << name;
    }
    EXPECT_FALSE(symbols::materialName("no.such.symbol"));
    EXPECT_TRUE(symbols::symbolImage("no.such.symbol", Qt::black, 32).isNull());
    EXPECT_TRUE(symbols::symbolIcon("no.such.symbol").isNull());
}

TEST(Symbols, EveryTableEntryIsOneGlyphOfTheIconFont) {
    testsupport::ensureApplication();
    (void)symbols::symbolImage("camera", Qt::black, 8); // loads the font
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(32);
    auto glyphCount = [&](const QString& text) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const auto& run : layout.glyphRuns())
            glyphs += run.glyphIndexes().size();
        return glyphs;
    };
    // A name the font does not know stays a row of letters.
    EXPECT_GT(glyphCount(QStringLiteral("no_such_icon")), 1);
    for (const auto& symbol : symbols::knownSymbols()) {
        // The font's ligature turns a known icon name into a single glyph; a drawing of two
        // glyphs names both.
        for (const auto& name : QString::fromStdString(*symbols::materialName(symbol)).split('+'))
            EXPECT_EQ(glyphCount(name), 1) << symbol << " -> " << name.toStdString();
    }
}

namespace {

// Runs `request` in the Qt port; `user` is called with the window until it says it is done.
dialogs::AlertResponse runAsUser(const dialogs::AlertRequest& request,
                                 const std::function<bool(QWidget*)>& user, bool& answered) {
    testsupport::ensureApplication();
    dialogs::QtDialogPort port;
    dialogs::AlertResponse response;
    answered = testsupport::answerModal([&] { response = port.runAlert(request); }, user);
    return response;
}

QPushButton* buttonTitled(QWidget* window, const QString& title) {
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == title)
            return button;
    return nullptr;
}

QImage drawn(const std::string& symbol) {
    return symbols::symbolImage(symbol, Qt::black, 48);
}

int inkedPixels(const QImage& image) {
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return inked;
}

// Symbol names as the code spells them: dotted names ("checkmark.circle.fill") wherever they
// appear, and single words ("camera") on a line, or in a function, that speaks of a symbol or
// that passes one to the menus, tool buttons or copy rows.
std::map<std::string, std::string> symbolNamesInSources() {
    const std::filesystem::path root = testsupport::sourceDirectory();
    const std::regex literal(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re");
    const std::regex context(R"re(symbol|ToolButton\(|addInfo\(|addAction\(|copyRow\()re", std::regex::icase);
    const std::regex notSymbol(
        R"re(^(com|group|api|devicectl|mcp|screenshot|org)\..*|.*\.(json|plist|pid|lock|sock|credentials|com|png|mov|txt|db)$)re");
    // Words that stand beside symbols in those places but name colours, states or kinds.
    const std::set<std::string> words = {"all",     "brown",     "disabled", "enabled", "green",
                                         "primary", "secondary", "spinner",  "symbol",  "unlimited"};
    std::map<std::string, std::string> found;
    for (const char* folder : {"app", "platform"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto& path = entry.path();
            const auto extension = path.extension();
            if (extension != ".cpp" && extension != ".h")
                continue;
            const auto relative = std::filesystem::relative(path, root).string();
            // The symbol table itself, and the stand-in tools that draw no symbols.
            if (relative.starts_with("platform/symbols/") || relative.starts_with("platform/xcrun/"))
                continue;
            std::ifstream in(path);
            std::string line;
            std::string function;
            for (int number = 1; std::getline(in, line); ++number) {
                if (!line.empty() && !std::isspace(static_cast<unsigned char>(line[0])) && line[0] != '#' &&
                    !line.starts_with("//") && line.find('(') != std::string::npos)
                    function = line;
                const bool inContext =
                    std::regex_search(line, context) || std::regex_search(function, context);
                for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it) {
                    const std::string name = (*it)[1];
                    const bool dotted = name.find('.') != std::string::npos;
                    if (dotted ? std::regex_match(name, notSymbol) && name != "xmark.app"
                               : !inContext || words.contains(name))
                        continue;
                    found.emplace(name, relative + ":" + std::to_string(number));
                }
            }
        }
    }
    return found;
}

} // namespace

// A destructive alert: titles keep their ampersands, the first button is red and never the
// default, Return gives the cancel button, and the alert shows the warning icon.
TEST(Dialogs, ADestructiveAlertDoesNotConfirmOnReturn) {
    dialogs::AlertRequest request;
    request.style = dialogs::AlertRequest::Style::warning;
    request.message = "Erase Notes & Co’s data?";
    request.buttons = {"Erase & Relaunch", "Cancel"};
    request.destructive = true;
    request.fields.push_back({dialogs::AlertField::Kind::checkbox, "Keep R&D files", "0", "", {}});
    bool answered = false;
    QPushButton* erase = nullptr;
    QPushButton* cancel = nullptr;
    QCheckBox* box = nullptr;
    QLabel* icon = nullptr;
    bool destructiveRole = false;
    QColor eraseText;
    const auto answer = runAsUser(
        request,
        [&](QWidget* window) {
            erase = buttonTitled(window, QStringLiteral("Erase & Relaunch"));
            cancel = buttonTitled(window, QStringLiteral("Cancel"));
            box = window->findChild<QCheckBox*>();
            icon = window->findChild<QLabel*>(QStringLiteral("alertIcon"));
            if (erase == nullptr || cancel == nullptr || box == nullptr || icon == nullptr)
                return false;
            EXPECT_TRUE(erase->shortcut().isEmpty()) << "an ampersand made a mnemonic";
            EXPECT_TRUE(box->shortcut().isEmpty()) << "an ampersand made a mnemonic";
            EXPECT_FALSE(erase->isDefault());
            EXPECT_TRUE(cancel->isDefault());
            EXPECT_FALSE(icon->pixmap().isNull()) << "no warning icon";
            eraseText = erase->palette().color(QPalette::ButtonText);
            if (auto* box = window->findChild<QDialogButtonBox*>())
                destructiveRole = box->buttonRole(erase) == QDialogButtonBox::DestructiveRole;
            QTest::keyClick(window, Qt::Key_Return);
            return true;
        },
        answered);
    ASSERT_TRUE(answered) << "no Qt window came up";
    EXPECT_EQ(answer.button, 1u) << "Return chose the destructive button";
    EXPECT_TRUE(destructiveRole);
    EXPECT_GT(eraseText.red(), 150);
    EXPECT_LT(eraseText.green(), 80);
}

// A refused answer keeps the alert open, shows why and selects the text for retyping.
TEST(Dialogs, ARefusedAnswerSelectsTheTextAndKeepsTheAlertOpen) {
    dialogs::AlertRequest request;
    request.message = "Block a host";
    request.buttons = {"Block", "Cancel"};
    request.fields.push_back({dialogs::AlertField::Kind::text, "", "not a host", "", {}});
    request.validate = [](const std::vector<std::string>& values) -> std::optional<std::string> {
        if (values[0].find(' ') != std::string::npos)
            return "That isn’t a host name.";
        return std::nullopt;
    };
    bool answered = false;
    int step = 0;
    const auto answer = runAsUser(
        request,
        [&](QWidget* window) {
            auto* field = window->findChild<QLineEdit*>();
            auto* block = buttonTitled(window, QStringLiteral("Block"));
            auto* error = window->findChild<QLabel*>(QStringLiteral("alertError"));
            if (field == nullptr || block == nullptr || error == nullptr)
                return false;
            if (step++ == 0) {
                EXPECT_GE(field->minimumWidth(), 240);
                field->deselect();
                block->click();
                return false;
            }
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(error->isHidden());
            EXPECT_EQ(error->text().toStdString(), "That isn’t a host name.");
            EXPECT_EQ(field->selectedText(), field->text()) << "the text is not selected";
            field->setText(QStringLiteral("api.example.com"));
            block->click();
            return true;
        },
        answered);
    ASSERT_TRUE(answered) << "no Qt window came up";
    EXPECT_EQ(answer.button, 0u);
    EXPECT_EQ(answer.values, std::vector<std::string>{"api.example.com"});
}

// A pop-up keyed by identifiers tells items of one title apart and reports the chosen item's
// identifier; picking an item lets the request refill the other fields.
TEST(Dialogs, APopUpReportsTheChosenIdentifierAndRefillsTheFields) {
    using Kind = dialogs::AlertField::Kind;
    dialogs::AlertRequest request;
    request.message = "Launch an app";
    request.buttons = {"Launch", "Cancel"};
    dialogs::AlertField popUp{Kind::popUp, "App:", "com.example.field", "", {"Field", "Field"}};
    popUp.optionValues = {"com.example.field", "com.example.field.beta"};
    request.fields = {popUp,
                      {Kind::text, "Arguments:", "-Release", "", {}, {}, 240},
                      {Kind::checkbox, "Restart", "0", "", {}}};
    std::vector<std::size_t> changes;
    request.onChange =
        [&](std::size_t field,
            const std::vector<std::string>& values) -> std::optional<std::vector<std::string>> {
        changes.push_back(field);
        return std::vector<std::string>{values[0],
                                        values[0] == "com.example.field.beta" ? "-Beta" : "-Release", "1"};
    };
    bool answered = false;
    const auto answer = runAsUser(
        request,
        [&](QWidget* window) {
            auto* combo = window->findChild<QComboBox*>();
            auto* field = window->findChild<QLineEdit*>();
            auto* box = window->findChild<QCheckBox*>();
            auto* launch = buttonTitled(window, QStringLiteral("Launch"));
            if (combo == nullptr || field == nullptr || box == nullptr || launch == nullptr)
                return false;
            EXPECT_EQ(combo->currentIndex(), 0);
            combo->setCurrentIndex(1);
            EXPECT_EQ(field->text().toStdString(), "-Beta");
            EXPECT_TRUE(box->isChecked());
            launch->click();
            return true;
        },
        answered);
    ASSERT_TRUE(answered) << "no Qt window came up";
    EXPECT_EQ(answer.values, (std::vector<std::string>{"com.example.field.beta", "-Beta", "1"}));
    EXPECT_EQ(changes, std::vector<std::size_t>{0});

    // The scripted port makes the same picks through the same hook.
    dialogs::ScriptedDialogPort scripted;
    scripted.alertPicks.push_back({{0, "com.example.field.beta"}});
    scripted.alertAnswers.push_back({0, {}});
    EXPECT_EQ(scripted.runAlert(request).values,
              (std::vector<std::string>{"com.example.field.beta", "-Beta", "1"}));
}

// The open panel shows its message above the chooser; the file typed in the chooser is the answer,
// and Escape cancels.
TEST(Dialogs, TheOpenPanelAnswersTheChosenFileOrNothing) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    const auto file = home.path() / "root ca.pem";
    std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
    dialogs::QtDialogPort port;
    dialogs::OpenPanelRequest request;
    request.message = "Choose a root certificate (.pem, .cer, .crt, .der) to trust on iPad Air.";
    request.startFolder = file.parent_path();
    for (const bool choose : {true, false}) {
        std::optional<std::vector<std::filesystem::path>> answer;
        QString message;
        const bool answered = testsupport::answerModal(
            [&] { answer = port.runOpenPanel(request); },
            [&](QWidget* window) {
                auto* name = window->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                auto* label = window->findChild<QLabel*>(QStringLiteral("panelMessage"));
                if (name == nullptr || label == nullptr || !name->isVisible())
                    return false;
                message = label->text();
                if (!choose) {
                    QTest::keyClick(name, Qt::Key_Escape);
                    return true;
                }
                name->setText(QString::fromStdString(file.string()));
                QTest::keyClick(name, Qt::Key_Return);
                return true;
            });
        ASSERT_TRUE(answered) << "no Qt window came up";
        EXPECT_EQ(message.toStdString(), request.message);
        if (choose) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, std::vector<std::filesystem::path>{file});
        } else {
            EXPECT_FALSE(answer) << "Escape chose a file";
        }
    }
}

TEST(Symbols, EverySymbolNameTheCodeUsesHasAGlyph) {
    testsupport::ensureApplication();
    const auto names = symbolNamesInSources();
    // The scan sees the names it must: a dotted one, and single words in each kind of place.
    for (const char* sample : {"checkmark.circle.fill", "keyboard", "applewatch", "gearshape", "tag"})
        EXPECT_TRUE(names.contains(sample)) << sample;
    for (const auto& [name, where] : names) {
        EXPECT_TRUE(symbols::materialName(name)) << name << " (" << where << ") has no glyph";
        EXPECT_GT(inkedPixels(drawn(name)), 20) << name << " (" << where << ") draws nothing";
    }
}

TEST(Symbols, FilledAndOutlineVariantsDrawDifferently) {
    testsupport::ensureApplication();
    for (const char* outline :
         {"checkmark.circle", "xmark.circle", "arrow.counterclockwise.circle", "info.circle"}) {
        const std::string filled = std::string(outline) + ".fill";
        // A filled circle carries far more ink than its outline.
        EXPECT_GT(inkedPixels(drawn(filled)), inkedPixels(drawn(outline)) * 3 / 2) << outline;
    }
}

TEST(Symbols, LevelSymbolsShowTheirShare) {
    testsupport::ensureApplication();
    for (const char* symbol : {"wifi", "cellularbars"}) {
        const auto solid = [&](double share) {
            return inkedPixels(symbols::symbolImage(symbol, Qt::black, 48, share));
        };
        EXPECT_EQ(solid(0), 0) << symbol << ": no bar solid";
        EXPECT_LT(solid(0), solid(0.34)) << symbol;
        EXPECT_LT(solid(0.34), solid(0.67)) << symbol;
        EXPECT_LT(solid(0.67), solid(1)) << symbol;
        const int plain = inkedPixels(drawn(symbol));
        EXPECT_GE(solid(1), plain) << symbol << ": full is the plain symbol";
        EXPECT_LT(solid(1), plain * 11 / 10) << symbol << ": full is the plain symbol";
    }
    for (const char* battery : {"battery.0", "battery.25", "battery.50", "battery.75", "battery.100"})
        EXPECT_GT(inkedPixels(drawn(battery)), 20) << battery;
}

// A question's event loop carries out deferred deletes: while one is open the port holds back
// those of views, so whatever asked is still there when its question returns, and lets them go
// once the last question has closed. Other objects are not held; work handed to afterQuestions()
// waits the same way.
TEST(Dialogs, ViewsRetiredWhileAQuestionShowsGoOnceTheLastQuestionHasClosed) {
    testsupport::ensureApplication();
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    QPointer<QWidget> asker = new QWidget;
    asker->show();
    QPointer<QAction> row = new QAction(nullptr);
    QPointer<QObject> plain = new QObject;
    std::vector<std::string> ran;
    int depth = 0;
    port.whileShown = [&] {
        depth = std::max(depth, dialogs::openQuestions());
        if (depth > 1)
            return;
        dialogs::inQuestionLoop([&] {
            asker->deleteLater();
            row->deleteLater();
            plain->deleteLater();
            dialogs::afterQuestions([&] { ran.push_back("after"); });
        });
        EXPECT_TRUE(asker) << "held while the question shows";
        EXPECT_TRUE(asker->isHidden()) << "but no longer shown";
        EXPECT_TRUE(row);
        EXPECT_FALSE(plain) << "not a view";
        // A question asked meanwhile: the outer one still holds when it closes.
        dialogs::DialogPort::shared().runTextPrompt({});
        EXPECT_EQ(dialogs::openQuestions(), 1);
        dialogs::inQuestionLoop([] {});
        EXPECT_TRUE(asker);
        EXPECT_TRUE(ran.empty());
    };
    port.runAlert({});
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(dialogs::openQuestions(), 0);
    EXPECT_TRUE(asker) << "still there where its question returned";
    EXPECT_TRUE(row);
    EXPECT_TRUE(ran.empty()) << "runs from the event loop, after the asker returned";
    EXPECT_TRUE(testsupport::spinUntil([&] { return !asker && !row && ran.size() == 1; }));

    // With no question open, nothing waits.
    dialogs::afterQuestions([&] { ran.push_back("now"); });
    EXPECT_EQ(ran.back(), "now");
}

// A panel that rebuilds again and again while a question shows retires each time what the rebuild
// before made: those views go at once, so a long question piles nothing up. What existed when the
// innermost open question was asked (its asker among it) is held, also inside a view made since.
TEST(Dialogs, RebuildsWhileAQuestionShowsFreeWhatTheyMadeAndHoldWhatWasThereWhenAsked) {
    testsupport::ensureApplication();
    dialogs::ScriptedDialogPort port;
    dialogs::ScopedDialogPort scoped(port);
    QWidget panel;
    std::vector<QPointer<QWidget>> made;
    // A section as a rebuild makes one: a layout, text fields (each with actions of its own), rows.
    const auto section = [&] {
        auto* view = new QWidget(&panel);
        auto* layout = new QVBoxLayout(view);
        for (int i = 0; i < 4; ++i) {
            auto* edit = new QLineEdit(view);
            edit->setClearButtonEnabled(true);
            layout->addWidget(edit);
            view->addAction(new QAction(QStringLiteral("row"), view));
        }
        made.emplace_back(view);
        return view;
    };
    const auto alive = [&] {
        return std::count_if(made.begin(), made.end(), [](const QPointer<QWidget>& view) { return view; });
    };
    QPointer<QWidget> asker = section();
    QPointer<QWidget> card = new QWidget(&panel);
    QPointer<QAction> row = new QAction(&panel);
    made.clear();

    QPointer<QWidget> current, holdsCard, holdsRow, innerAsker, madeUnderInner;
    port.whileShown = [&] {
        if (dialogs::openQuestions() == 2) {
            // Asked by a section made under the outer question, which the panel rebuilds past.
            dialogs::inQuestionLoop([&] {
                innerAsker->deleteLater();
                madeUnderInner = section();
            });
            dialogs::inQuestionLoop([&] { madeUnderInner->deleteLater(); });
            EXPECT_TRUE(innerAsker) << "it asked the question that shows";
            EXPECT_FALSE(madeUnderInner);
            return;
        }
        for (int i = 0; i < 200; ++i)
            dialogs::inQuestionLoop([&] {
                (current ? current : asker)->deleteLater();
                current = section();
            });
        EXPECT_EQ(alive(), 1) << "only the last section made";
        EXPECT_TRUE(asker);
        EXPECT_TRUE(asker && asker->isHidden());

        // Sections made meanwhile that came to hold a view or a row from before.
        dialogs::inQuestionLoop([&] {
            holdsCard = section();
            card->setParent(holdsCard);
            holdsRow = section();
            row->setParent(holdsRow);
        });
        dialogs::inQuestionLoop([&] {
            holdsCard->deleteLater();
            holdsRow->deleteLater();
        });
        EXPECT_TRUE(holdsCard);
        EXPECT_TRUE(holdsRow);

        innerAsker = section();
        dialogs::DialogPort::shared().runTextPrompt({});
        EXPECT_TRUE(innerAsker) << "held until the last question closes";
    };
    port.runAlert({});
    EXPECT_EQ(port.prompts.size(), 1u);
    for (const auto& view : {asker, holdsCard, holdsRow, innerAsker})
        EXPECT_TRUE(view);
    EXPECT_TRUE(card);
    EXPECT_TRUE(row);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !asker && !holdsCard && !holdsRow && !innerAsker; }));
    EXPECT_FALSE(card);
    EXPECT_FALSE(row);
    EXPECT_TRUE(current) << "never retired";
}
