#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/xcrun/state/DeviceSet.h"
#include "platform/xcrun/tool/Verbs.h"

namespace xcrun {

// Draws the simulator's screen into a PNG at `file` (the simulator-window program in its render
// mode); answers that program's exit status.
int renderScreen(const Simulator& simulator, const std::string& file);

// simctl io <device> recordVideo [--codec=h264] [--display=internal|primary] [--mask=...] [--force]
// <file>: records the simulator's screen as an H.264 movie until SIGINT (or SIGTERM), then
// finishes the movie and exits 0. `rest` is everything after the device.
//
// Tests switch the recorder's behaviour with the file xcrun-recorder (beside xcrun-faults.json),
// holding one word: "exits" (fails at once, no movie), "ignores-interrupt" (SIGINT does nothing;
// SIGTERM ends it with an unfinished movie), "writes-nothing" (leaves an empty file and exits 0 on
// SIGINT), "empty-movie" (on SIGINT finishes a movie without a single picture and exits 0).
int recordVideo(const Simulator& simulator, const Arguments& rest);

// The recording loop both tools share: encodes what `input` names (ffmpeg input arguments, made
// after the failure switch is read) as H.264 into `file` (MPEG-4 for ".mp4", else QuickTime) in
// real time until SIGINT, then finishes the movie. Honours the switches of xcrun-recorder above.
// Throws Failure(`unable`) when the recording cannot start and Failure(`failed`) when the movie
// could not be finished.
int recordScreen(const std::function<std::vector<std::string>()>& input, const std::string& file,
                 const std::string& unable, const std::string& failed);

} // namespace xcrun
