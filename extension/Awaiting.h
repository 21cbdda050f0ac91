#pragma once

#include <functional>
#include <memory>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "extension/Links.h"

namespace netext {

// Suspends the coroutine until `start` calls the resume action it is given (exactly once).
// The coroutine resumes on its own executor, never inside the resume call.
// Not a coroutine itself: GCC 12 mishandles coroutine parameters that capture by value.
template <class Start> asio::awaitable<void> resumedBy(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [start = std::move(start)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared]() {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, std::move(*shared));
            });
        },
        asio::use_awaitable);
}

// Sends `bytes` through `shaper`, resuming once they have left the sending end; `onDelivered`
// runs when they reach the other end.
inline asio::awaitable<void> sentThrough(LinkShaper& shaper, std::size_t bytes,
                                         std::function<void()> onDelivered) {
    return resumedBy([&shaper, bytes, onDelivered](std::function<void()> resume) {
        shaper.send(bytes, std::move(resume), onDelivered);
    });
}

// Sends `bytes` through `shaper`, resuming once they have reached the other end.
inline asio::awaitable<void> deliveredThrough(LinkShaper& shaper, std::size_t bytes) {
    return resumedBy([&shaper, bytes](std::function<void()> resume) {
        shaper.send(
            bytes, [] {}, std::move(resume));
    });
}

} // namespace netext
