// TidewrightNetworkExtension: relays the traffic of simulator apps at the pace of the throttling
// plan and refuses blocked hosts. It is configured and messaged over its control socket.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "extension/Admission.h"
#include "extension/Links.h"
#include "extension/RelayClock.h"
#include "extension/TransparentProxyProvider.h"
#include "platform/appproxy/NetworkExtension.h"
#include "platform/system/DescriptorLimit.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Pacing timers fire when due, not up to 50 µs later: a fast link's pieces are a few
    // milliseconds apart, and every late wake-up is lost sending time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // Relays run as soon as they wake; threads started later inherit it.
    netext::askForShortSlices();
    // Every relayed connection holds three descriptors; the soft limit's 1024 is soon reached.
    platform::raiseDescriptorLimit();
    appproxy::ProxyHost::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--control") == 0) {
            options.controlSocket = argv[i + 1];
        } else if (std::strcmp(argv[i], "--socks-port") == 0) {
            options.socksPort = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--handshake-timeout") == 0) {
            options.handshakeTimeout = std::stod(argv[i + 1]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--control PATH] [--socks-port PORT] [--handshake-timeout SECONDS]\n",
                         argv[0]);
            return 2;
        }
    }

    // The relay queue: one loop owns every plan, link, shaper and relay.
    asio::io_context relayQueue(1);
    netext::LoopClock clock(relayQueue);
    netext::RelayState state(clock);
    netext::ProcessClassifier classifier;
    netext::PlanAdmission admission(state, classifier);
    netext::TransparentProxyProvider provider(relayQueue.get_executor(), state, admission);
    appproxy::ProxyHost host(relayQueue, provider, options);
    try {
        host.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    asio::signal_set signals(relayQueue, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int) { relayQueue.stop(); });
    // Only the relay loop: the owner and name lookups, started above, stay ordinary work.
    netext::askForRealTimeWakeUps();
    relayQueue.run();
    return 0;
}
