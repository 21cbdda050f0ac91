// netsetup: plays the user's side of the stand-in system's network questions, and shows its state.
//   netsetup approve             allow the network extension (as in System Settings)
//   netsetup allow | deny        answer whether the proxy configuration may be added
//   netsetup answer reboot|not-found
//                                how the system ends the next extension activation
//   netsetup status              the state as JSON (configurations, extension, tunnel)

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/netsetup/StandInState.h"

using nlohmann::json;

namespace {
int usage() {
    std::fprintf(stderr, "usage: netsetup approve | allow | deny | answer reboot|not-found | status\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    try {
        if (verb == "approve" && argc == 2) {
            netsetup::standin::update([](json& state) { state["extension"] = "enabled"; });
        } else if ((verb == "allow" || verb == "deny") && argc == 2) {
            netsetup::standin::update([&](json& state) { state["proxyAllowed"] = verb == "allow"; });
        } else if (verb == "answer" && argc == 3 &&
                   (std::strcmp(argv[2], "reboot") == 0 || std::strcmp(argv[2], "not-found") == 0)) {
            const std::string answer = std::strcmp(argv[2], "reboot") == 0 ? "reboot" : "notFound";
            netsetup::standin::update([&](json& state) { state["nextAnswer"] = answer; });
        } else if (verb == "status" && argc == 2) {
            auto state = netsetup::standin::read();
            auto& tunnel = state["tunnel"];
            if (tunnel.value("state", "") == "connected" &&
                !netsetup::standin::isExtensionProcess(tunnel.value("pid", 0L)))
                tunnel["state"] = "disconnected";
            std::printf("%s\n", state.dump(2).c_str());
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "netsetup: %s\n", error.what());
        return 1;
    }
    return 0;
}
