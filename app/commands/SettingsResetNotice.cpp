#include "app/commands/SettingsResetNotice.h"

#include "app/commands/Toast.h"
#include "platform/system/Defaults.h"

void announceSettingsResets(platform::Defaults& defaults) {
    // The store calls this on whichever thread found the damage; the toast hops to the main thread.
    defaults.setResetHandler([](const platform::Defaults::Reset& reset) {
        showToast("Settings were reset",
                  reset.keptAs ? "The damaged settings file was kept as " + reset.keptAs->string() + "."
                               : "The damaged settings file couldn’t be kept.",
                  "exclamationmark.triangle", true);
    });
}
