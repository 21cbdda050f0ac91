#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tasks {

// Runs `fn` on the main thread's event loop, after the current event has been handled.
void postToMain(std::function<void()> fn);

// True on the thread that runs the application's event loop.
bool isMainThread();

// Runs `fn` on the background pool that serves child processes and file work.
void runOnPool(std::function<void()> fn);
// Waits up to `milliseconds` for the pool's running and queued work to end; false when some is
// still running. For the end of a process, so no work is cut off while statics go away.
bool waitForBackgroundWork(int milliseconds);
// How long an idle thread of the pool waits for work before it ends: 30 s. Tests shorten it.
void setPoolExpiry(std::chrono::milliseconds expiry);

// Awaitable that runs `work` on the background pool and resumes the awaiting task on the main
// thread with its result.
// Exceptions thrown by `work` are rethrown in the awaiting task.
//   auto result = co_await tasks::background([id] { return fetch(id); });
template <typename F> auto background(F callable) {
    using Work = F;
    using R = std::invoke_result_t<Work&>;
    Work work(std::move(callable));
    struct Awaiter {
        Work work;
        struct Box {
            std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
            std::exception_ptr error;
        };
        std::shared_ptr<Box> box = std::make_shared<Box>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            runOnPool([work = std::move(work), box = box, h]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        work();
                        box->value = true;
                    } else {
                        box->value.emplace(work());
                    }
                } catch (...) {
                    box->error = std::current_exception();
                }
                postToMain([h] { h.resume(); });
            });
        }
        R await_resume() {
            if (box->error)
                std::rethrow_exception(box->error);
            if constexpr (!std::is_void_v<R>)
                return std::move(*box->value);
        }
    };
    return Awaiter{std::move(work)};
}

} // namespace tasks
