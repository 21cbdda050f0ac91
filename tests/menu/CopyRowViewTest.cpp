// The App Info and entitlement rows as drawn: a click copies and shows its feedback for 1.2 s, a
// second click keeps it up until its own 1.2 s have passed, and rows that are not copyable ignore
// clicks and never highlight.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/menu/CopyRowView.h"
#include "tests/support/TestSupport.h"

namespace {

void click(QWidget& row) {
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.rect().center());
}

QColor at(QWidget& row, QPoint point) {
    return row.grab().toImage().pixelColor(point);
}

} // namespace

TEST(CopyRowView, ClickCopiesAllValuesAndShowsCopiedUntilTheLastClicksTimeEnds) {
    testsupport::ensureApplication();
    CopyRowView row("Installed On", {"iPhone A", "iPhone B"}, true, "iphone");
    EXPECT_EQ(row.size(), QSize(330, 39));
    EXPECT_EQ(row.toolTip(), "iPhone A\niPhone B");
    row.show();
    click(row);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "iPhone A\niPhone B");
    EXPECT_EQ(row.valueLabels()[0]->text(), "Copied");
    EXPECT_EQ(row.valueLabels()[1]->text(), "iPhone B") << "only the top value shows the feedback";
    EXPECT_TRUE(row.showsCopyFeedback());

    // A second click 0.5 s later: the first click's restore finds another check mark and waits.
    const auto second = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    testsupport::spinUntil([&] { return std::chrono::steady_clock::now() >= second; });
    click(row);
    const auto firstEnds = second + std::chrono::milliseconds(700 + 150);
    testsupport::spinUntil([&] { return std::chrono::steady_clock::now() >= firstEnds; });
    // On a loaded machine the wait may overshoot the second click's own end; judge only inside it.
    if (std::chrono::steady_clock::now() < second + std::chrono::milliseconds(1100))
        EXPECT_EQ(row.valueLabels()[0]->text(), "Copied") << "still within the second click's 1.2 s";
    ASSERT_TRUE(testsupport::spinUntil([&] { return row.valueLabels()[0]->text() == "iPhone A"; }));
    EXPECT_FALSE(row.showsCopyFeedback());
}

TEST(CopyRowView, RowsThatAreNotCopyableIgnoreClicksAndNeverHighlight) {
    testsupport::ensureApplication();
    QGuiApplication::clipboard()->setText("before");
    CopyRowView row("Team ID", {"None"}, false, "person.text.rectangle");
    CopyRowView copyable("Bundle ID", {"com.example.shop"}, true, "tag");
    EXPECT_EQ(row.size(), QSize(330, 22));
    EXPECT_TRUE(row.toolTip().isEmpty());
    row.show();
    copyable.show();
    click(row);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(row.valueLabels()[0]->text(), "None");

    // The mouse over a copyable row fills it with the accent colour inside 5-point side margins.
    const QPoint middle(165, 3), margin(2, 3);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&copyable, &enter);
    QApplication::sendEvent(&row, &enter);
    EXPECT_EQ(at(copyable, middle), copyable.palette().color(QPalette::Highlight));
    EXPECT_NE(at(copyable, margin), copyable.palette().color(QPalette::Highlight));
    EXPECT_NE(at(row, middle), row.palette().color(QPalette::Highlight));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&copyable, &leave);
    EXPECT_NE(at(copyable, middle), copyable.palette().color(QPalette::Highlight));
}

TEST(EntitlementRowView, ClickCopiesKeyAndValuesAndTheNameReturns) {
    testsupport::ensureApplication();
    EntitlementRowView row({"com.apple.security.application-groups", "App Groups", {"group.a", "group.b"}});
    EXPECT_EQ(row.copyText(), "com.apple.security.application-groups = group.a, group.b");
    EXPECT_EQ(row.toolTip(), "Click to copy");
    row.show();
    const auto first = std::chrono::steady_clock::now();
    click(row);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "com.apple.security.application-groups = group.a, group.b");
    EXPECT_EQ(row.nameLabel()->text(), "Copied ✓");
    testsupport::spinUntil(
        [&] { return std::chrono::steady_clock::now() >= first + std::chrono::milliseconds(500); });
    click(row);
    EXPECT_EQ(row.nameLabel()->text(), "Copied ✓");
    ASSERT_TRUE(testsupport::spinUntil([&] { return row.nameLabel()->text() == "App Groups"; }));
}

// The key line, bullets only for several values, at most twelve values and then "…and N more",
// and a height of 16 points per line under the key plus 47.
TEST(EntitlementRowView, ShowsTheKeyAndAtMostTwelveValues) {
    testsupport::ensureApplication();
    std::vector<std::string> fifteen;
    for (int i = 1; i <= 15; ++i)
        fifteen.push_back("group.example." + std::to_string(i));
    struct Row {
        std::vector<std::string> values;
        std::vector<std::string> lines;
        int height;
    };
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back("•  " + fifteen[static_cast<std::size_t>(i)]);
    twelve.push_back("…and 3 more");
    const std::vector<Row> rows = {
        {{"true"}, {"true"}, 63},
        {{"a", "b"}, {"•  a", "•  b"}, 79},
        {{"a", "b", "c"}, {"•  a", "•  b", "•  c"}, 95},
        {fifteen, twelve, 13 * 16 + 47},
    };
    for (const auto& row : rows) {
        const AppDetails::Entitlement entitlement{"com.apple.security.application-groups", "App Groups",
                                                  row.values};
        EXPECT_EQ(EntitlementRowView::valueLines(entitlement), row.lines) << row.values.size();
        EntitlementRowView view(entitlement);
        EXPECT_EQ(view.height(), row.height) << row.values.size();
        EXPECT_EQ(view.width(), 400);
        EXPECT_EQ(view.keyLabel()->text(), "com.apple.security.application-groups");
        EXPECT_EQ(view.findChildren<QLabel*>(QStringLiteral("value")).size() +
                      view.findChildren<QLabel*>(QStringLiteral("more")).size(),
                  static_cast<qsizetype>(row.lines.size()));
    }
}
