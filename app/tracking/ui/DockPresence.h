#pragma once

// Gives the application a Dock icon and an application menu while at least one of its ordinary
// windows (titled, not a panel, not a question such as an alert, a file chooser, a prompt or a
// sheet, shown or minimised) is open, and takes them away when the last one closes. On Linux there is no
// Dock: the activation policy is kept as state (what a desktop shell would read) and activating brings the
// key window to the front.
namespace DockPresence {

enum class ActivationPolicy { regular, accessory };

// Watches window events for the life of the application and queues the first update. Main thread.
void start();
// Queues one update on the main thread unless one is queued already.
void scheduleUpdate();
// Sets the activation policy from the current windows.
void update();

ActivationPolicy activationPolicy();
// Whether an update is queued and has not run yet.
bool isScheduled();
// How often the policy has been set (it is set only when it changes).
int policyChanges();

} // namespace DockPresence
