#pragma once

#include <filesystem>

// ⌃⌥S in the running application, as the user meets it: Tidewright started on a stand-in iPhone
// under the X server of $DISPLAY, the key typed to the display (XTest) and timed until the
// screenshot's file is complete (closed after writing), beside the bare tool with the same fixed
// waits (override, 0.4 s, screenshot, clear), in turns. Twice: with the simulator's window in front
// all along, and with it brought to the front 0.5 s before the key. Then where the time goes,
// from the stand-in's call log (each call's start and end) and the application's CPU time.
// Medians of `runs`. Prints its figures; false when the application, the simulator or the key could
// not be set up (with the reason printed). Without $DISPLAY it prints that it needs one and answers
// true.
bool appScreenshotFigures(const std::filesystem::path& folder, int runs);
