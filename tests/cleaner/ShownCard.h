#pragma once

#include <memory>
#include <string>

#include "app/cleaner/CleanupHUD.h"
#include "app/cleaner/ui/CleanupHUDPanel.h"

namespace cleanertest {

// Shows `hud`'s progress card under `title` in a real card window and answers that window, or null
// when none was made. The window belongs to `hud`.
inline CleanupHUDWindow* showCard(CleanupHUD& hud, const std::string& title) {
    CleanupHUDWindow* window = nullptr;
    CleanupHUD::setPanelFactory([&](CleanupHUD& owner) {
        auto made = std::make_unique<CleanupHUDWindow>(owner);
        window = made.get();
        return made;
    });
    hud.show(title);
    CleanupHUD::setPanelFactory(nullptr);
    return window;
}

} // namespace cleanertest
