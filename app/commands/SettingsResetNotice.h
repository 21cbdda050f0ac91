#pragma once

namespace platform {
class Defaults;
}

// Tells the user, once for every time the settings store had to set a damaged settings file
// aside and start empty, that the settings were reset and where the old file was kept: a failure
// toast. Resets found before this is called are told at once. Call once at start-up, after the
// toast surface is in place.
void announceSettingsResets(platform::Defaults& defaults);
