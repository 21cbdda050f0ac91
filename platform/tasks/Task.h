#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tasks {

namespace detail {

struct StateBase {
    std::atomic<bool> cancelled{false};
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;
    std::function<void()> onDone;
};

template <typename T> struct State : StateBase { std::optional<T> result; };
template <> struct State<void> : StateBase {};

} // namespace detail

// A running task's view of its own cancellation flag. Take it once at the start of the task,
//   auto cancellation = co_await tasks::cancellation();
// and test `cancellation.isCancelled()` where the task may stop.
class Cancellation {
public:
    explicit Cancellation(std::shared_ptr<detail::StateBase> state)
        : state_(std::move(state)) {}
    bool isCancelled() const { return state_->cancelled.load(); }

private:
    std::shared_ptr<detail::StateBase> state_;
};

namespace detail {
// Hands the awaiting task its own cancellation flag without suspending it.
struct CancellationAnswer {
    std::shared_ptr<StateBase> state;
    bool await_ready() const noexcept { return false; }
    template <typename Promise> bool await_suspend(std::coroutine_handle<Promise> h) noexcept {
        state = h.promise().state;
        return false; // resume at once
    }
    Cancellation await_resume() const noexcept { return Cancellation(state); }
};
} // namespace detail

inline detail::CancellationAnswer cancellation() {
    return {};
}

// Note: keep `co_await` out of `if` and `while` conditions; GCC 12 miscompiles a ready awaiter
// there. Await into a variable first.
//
// A coroutine task that starts at once (eager) and runs on whatever thread resumes it; in this
// application that is always the main thread, since every awaitable here resumes there.
// The Task object is a handle: dropping it detaches the task, which runs on to its end.
// Cancellation is cooperative: cancel() sets a flag that the task reads through cancellation().
template <typename T = void> class Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept {
            auto state = h.promise().state;
            h.destroy();
            state->done = true;
            auto continuation = std::exchange(state->continuation, {});
            if (state->onDone) {
                auto onDone = std::move(state->onDone);
                onDone();
            }
            return continuation ? continuation : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    struct PromiseBase {
        std::shared_ptr<detail::State<T>> state = std::make_shared<detail::State<T>>();
        std::suspend_never initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { state->error = std::current_exception(); }
    };

    struct promise_type : PromiseBase {
        Task get_return_object() { return Task(this->state); }
        template <typename V> void return_value(V&& value) {
            this->state->result.emplace(std::forward<V>(value));
        }
    };

    Task() = default;
    explicit Task(std::shared_ptr<detail::State<T>> state)
        : state_(std::move(state)) {}

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }
    void cancel() const {
        if (state_)
            state_->cancelled = true;
    }
    bool isCancelled() const { return state_ && state_->cancelled; }

    // Calls `fn` once the task has finished (at once when it already has).
    void then(std::function<void()> fn) const {
        if (!state_)
            return;
        if (state_->done)
            fn();
        else
            state_->onDone = std::move(fn);
    }

    // The result of a finished task; rethrows what the task threw.
    decltype(auto) result() const {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return *state_->result;
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::State<T>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->continuation = h; }
            decltype(auto) await_resume() const {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return std::move(*state->result);
            }
        };
        return Awaiter{state_};
    }

private:
    std::shared_ptr<detail::State<T>> state_;
};

template <> struct Task<void>::promise_type : Task<void>::PromiseBase {
    Task get_return_object() { return Task(this->state); }
    void return_void() {}
};

} // namespace tasks
