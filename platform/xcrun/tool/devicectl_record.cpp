// devicectl device capture screen-record --device <d> --destination <file> [--codec h264|hevc]:
// records the connected device's screen (a plain dark picture of its screen size, since no iOS
// runs here) into a real H.264 movie until SIGINT, then finishes it, as the real tool does. The
// failure switches of simctl's recorder apply here too.

#include <algorithm>
#include <cstdio>

#include "platform/xcrun/state/Catalogue.h"
#include "platform/xcrun/tool/DeviceTool.h"
#include "platform/xcrun/tool/ScreenRecording.h"

namespace xcrun {

namespace {

const std::string feature = "com.apple.coredevice.feature.screenrecording";

int screenRecord(const Arguments& rest) {
    return runDeviceCommand(
        rest, "devicectl.device.capture.screen-record",
        [](const Options& options) {
            const auto device = requireDevice(options, true);
            requireCapability(device, feature);
            const auto destination = options.value("--destination");
            if (!destination)
                throw Failure("Missing expected argument '--destination <path>'", 64);
            if (const auto codec = options.value("--codec"); codec && *codec != "h264" && *codec != "hevc")
                throw Failure("Invalid codec: " + *codec + ". Use h264 or hevc.", 64);
            const auto [width, height] = screenSize(device);
            char source[96];
            std::snprintf(source, sizeof source, "color=c=0x1C1C1E:s=%dx%d:r=30", width, height);
            recordScreen(
                [&] {
                    return std::vector<std::string>{"-f", "lavfi", "-i", source};
                },
                *destination, "Unable to record the screen of " + device.name + ".",
                "The screen recording of " + device.name + " failed.");
            return nlohmann::json{{"file", *destination}};
        },
        [](const nlohmann::json& result) {
            return "Wrote the screen recording to " + result["file"].get<std::string>() + "\n";
        });
}

const VerbGroup verbs{
    {{"devicectl", "device", "capture", "screen-record"},
     screenRecord,
     "devicectl device capture screen-record --device <device> --destination <path> [--codec h264|hevc]"},
};

} // namespace

} // namespace xcrun
