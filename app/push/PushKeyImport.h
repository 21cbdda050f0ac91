#pragma once

#include "app/push/DevicePushState.h"

// Adds or replaces the push key that the device push window signs with: a file chooser for the
// ".p8" file, then an alert asking for the key ID and team ID (through the dialog port); the key
// goes into the keychain and the credentials into the settings and `state`. Outcomes are told by
// toasts with the symbol "key". Main thread; blocks in the two modal dialogs.
void importPushKey(DevicePushState& state);
