#pragma once

#include <functional>
#include <memory>

#include "extension/Links.h"
#include "platform/appproxy/Resume.h"

namespace netext {

using appproxy::resumedBy;

// Sends `bytes` through `shaper`, resuming once they have left the sending end; `onDelivered`
// runs when they reach the other end.
inline asio::awaitable<void> sentThrough(LinkShaper& shaper, std::size_t bytes,
                                         std::function<void()> onDelivered) {
    // The shaper never runs an action inside send().
    return resumedBy<true>([&shaper, bytes, onDelivered](std::function<void()> resume) {
        shaper.send(bytes, std::move(resume), onDelivered);
    });
}

// Sends `bytes` through `shaper`, resuming once they have reached the other end.
inline asio::awaitable<void> deliveredThrough(LinkShaper& shaper, std::size_t bytes) {
    return resumedBy<true>([&shaper, bytes](std::function<void()> resume) {
        shaper.send(
            bytes, [] {}, std::move(resume));
    });
}

} // namespace netext
