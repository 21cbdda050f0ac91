#pragma once

#include <functional>
#include <memory>

#include "extension/Links.h"
#include "platform/appproxy/Resume.h"

namespace netext {

using appproxy::resumedBy;

// Sends `bytes` through `shaper`, resuming once they have left the sending end; `onDelivered`
// runs when they reach the other end. `enteredAt`: as LinkShaper::send. `leftAt`, when given,
// is set to the time the bytes leave, which a loop that resumes late may be well past.
inline asio::awaitable<void> sentThrough(LinkShaper& shaper, std::size_t bytes,
                                         std::function<void()> onDelivered,
                                         std::optional<double> enteredAt = std::nullopt,
                                         double* leftAt = nullptr) {
    // The shaper never runs an action inside send().
    return resumedBy<true>([&shaper, bytes, onDelivered, enteredAt, leftAt](std::function<void()> resume) {
        double left = shaper.send(bytes, std::move(resume), onDelivered, enteredAt);
        if (leftAt)
            *leftAt = left;
    });
}

// Sends `bytes` through `shaper`, resuming once they have reached the other end. `enteredAt`:
// as LinkShaper::send; `dueAt`, when given, is set to the time they reach it.
inline asio::awaitable<void> deliveredThrough(LinkShaper& shaper, std::size_t bytes,
                                              std::optional<double> enteredAt = std::nullopt,
                                              double* dueAt = nullptr) {
    return resumedBy<true>([&shaper, bytes, enteredAt, dueAt](std::function<void()> resume) {
        shaper.send(
            bytes, [] {}, std::move(resume), enteredAt);
        if (dueAt)
            *dueAt = shaper.lastDeliveryAt;
    });
}

} // namespace netext
