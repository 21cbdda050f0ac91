#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"
#include "tests/support/TestSupport.h"

namespace {

// The card drawn offscreen through every phase of one job: the button follows the phase, Return
// does nothing while the job runs and hides the card once it has ended.
TEST(CleanupHUDPanelTest, CardFollowsThePhasesAndHidesOnDone) {
    testsupport::ensureApplication();
    CleanupHUD hud;
    CleanupHUDWindow* window = nullptr;
    CleanupHUD::setPanelFactory([&](CleanupHUD& owner) {
        auto made = std::make_unique<CleanupHUDWindow>(owner);
        window = made.get();
        return made;
    });
    hud.show("Erasing Notes");
    CleanupHUD::setPanelFactory(nullptr);
    ASSERT_NE(window, nullptr);
    auto* card = window->widget();
    auto* button = card->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);

    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(button->text().toStdString(), "Cleaning…");
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_TRUE(card->isVisible());

    const std::string folder =
        std::getenv("TDW_HUD_PICTURES") != nullptr ? std::getenv("TDW_HUD_PICTURES") : "";
    const std::pair<const char*, CleanupProgress::Phase> phases[] = {
        {"measuring", CleanupProgress::Phase::measuring()},
        {"deleting", CleanupProgress::Phase::deleting(2'500'000, 10'000'000)},
        {"success",
         CleanupProgress::Phase::success("Freed 10 MB on iPhone 15. The app starts fresh on next launch.")},
        {"failure", CleanupProgress::Phase::failure("“Caches” couldn’t be removed: Permission denied.")},
    };
    for (const auto& [name, phase] : phases) {
        hud.update(std::nullopt, phase);
        const QImage picture = card->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        if (!folder.empty())
            picture.save(QString::fromStdString(folder + "/hud-" + name + ".png"));
    }
    EXPECT_EQ(button->text().toStdString(), "Done");
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(hud.progress.title.get(), "Erasing Notes");
}

} // namespace
