#pragma once

#include <functional>
#include <memory>

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace appproxy {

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

} // namespace appproxy
