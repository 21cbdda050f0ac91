#pragma once

#include <string>
#include <vector>

// Runs the application: builds the Qt application, performs the start-up steps in their fixed
// order once it has finished launching, and runs the event loop. Answers the exit status.
// With no display to show windows on (neither DISPLAY nor WAYLAND_DISPLAY set) and no platform
// chosen (QT_QPA_PLATFORM, -platform), runTidewright() uses Qt's offscreen platform and says so
// on standard error.
int runTidewright(int argc, char** argv);

// The choice above, made before the Qt application exists: sets QT_QPA_PLATFORM to "offscreen",
// prints its one line and answers true when there is no display and no platform was chosen.
bool useOffscreenWithoutDisplay(int argc, char** argv);

// The start-up steps that run on the main thread once the application has launched, in order.
// Answers false when the application must not go on (the environment names a test host).
bool performStartup(const std::vector<std::string>& arguments);
