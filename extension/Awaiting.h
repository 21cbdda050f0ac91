#pragma once

#include <functional>
#include <memory>

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "extension/Links.h"

namespace netext {

// Suspends the coroutine until `start` calls the resume action it is given (exactly once).
// The coroutine resumes on its own executor, queued there; with `inlineResume`, at once when
// the resume call comes on the loop's thread, which only a `start` that never resumes inside
// itself may ask for (a paced relay then loses no time between pieces).
template <bool inlineResume = false, class Start> asio::awaitable<void> resumedBy(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [start = std::move(start)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared]() {
                auto executor = asio::get_associated_executor(*shared);
                if constexpr (inlineResume)
                    asio::dispatch(executor, std::move(*shared));
                else
                    asio::post(executor, std::move(*shared));
            });
        },
        asio::use_awaitable);
}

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
