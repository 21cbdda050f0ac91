#pragma once

#include <string>
#include <vector>

// Runs the application: builds the Qt application, performs the start-up steps in their fixed
// order once it has finished launching, and runs the event loop. Answers the exit status.
int runTidewright(int argc, char** argv);

// The start-up steps that run on the main thread once the application has launched, in order.
// Answers false when the application must not go on (the environment names a test host).
bool performStartup(const std::vector<std::string>& arguments);
