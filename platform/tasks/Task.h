#pragma once

// The one rule for our coroutines: build with clang 16 or newer (the presets do). GCC 12 destroys
// twice a braced temporary or a capturing lambda made inside a `co_await` expression, a double free
// when it owns memory; with clang, write awaits as plainly as any other expression.
#if defined(__GNUC__) && !defined(__clang__)
#error "Marrowind's coroutines need clang 16 or newer: configure with a CMake preset"
#endif

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tasks {

// Thrown into a task whose owner has gone (see Owner.h), so that it unwinds without touching the
// object it worked for. A task that ends with it has ended as asked: it is never logged as a
// failure.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "task cancelled: its owner has gone"; }
};

// Receives every failure that nobody can read any more: a task that ended with an exception while
// no task awaited it, no then() was attached and no Task handle was left, or whose last handle
// was dropped with the error unread. Main thread. The default logs the exception's what() with
// qWarning. Answers the handler it replaces; an empty handler restores the default.
using DetachedFailureHandler = std::function<void(std::exception_ptr)>;
DetachedFailureHandler setDetachedFailureHandler(DetachedFailureHandler handler);

namespace detail {

// Hands `error` to the detached-failure handler unless it is a Cancelled.
void reportDetachedFailure(std::exception_ptr error);

struct StateBase {
    std::atomic<bool> cancelled{false};
    bool done = false;
    // A Task handle exists; cleared when the last copy of the handle goes.
    bool hasHandle = false;
    // The error reached someone who can act on it (an awaiter, a then() callback, result()).
    bool errorSeen = false;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;
    std::function<void()> onDone;
};

template <typename T> struct State : StateBase {
    std::optional<T> result;
};
template <> struct State<void> : StateBase {};

// Shared by every copy of one Task handle; its end is the moment the task is no longer reachable
// from outside, when an unread error can only be logged.
template <typename T> struct HandleLife {
    std::shared_ptr<State<T>> state;
    explicit HandleLife(std::shared_ptr<State<T>> s)
        : state(std::move(s)) {
        state->hasHandle = true;
    }
    HandleLife(const HandleLife&) = delete;
    HandleLife& operator=(const HandleLife&) = delete;
    ~HandleLife() {
        state->hasHandle = false;
        if (state->done && state->error && !state->errorSeen) {
            state->errorSeen = true;
            reportDetachedFailure(state->error);
        }
    }
};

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

// A coroutine task that starts at once (eager) and runs on whatever thread resumes it; in this
// application that is always the main thread, since every awaitable here resumes there.
// The Task object is a handle: dropping it detaches the task, which runs on to its end; an error
// it then ends with goes to the detached-failure handler, never silently away.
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
            if (state->error) {
                if (continuation || state->onDone)
                    state->errorSeen = true;
                else if (!state->hasHandle) {
                    state->errorSeen = true;
                    detail::reportDetachedFailure(state->error);
                }
            }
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
        : life_(std::make_shared<detail::HandleLife<T>>(state))
        , state_(std::move(state)) {}

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }
    void cancel() const {
        if (state_)
            state_->cancelled = true;
    }
    bool isCancelled() const { return state_ && state_->cancelled; }

    // Calls `fn` once the task has finished (at once when it already has). `fn` takes over the
    // task's error: it is expected to read result(). Each call adds a callback; they run in the
    // order they were attached.
    void then(std::function<void()> fn) const {
        if (!state_)
            return;
        if (state_->done) {
            state_->errorSeen = true;
            fn();
        } else if (!state_->onDone) {
            state_->onDone = std::move(fn);
        } else {
            state_->onDone = [first = std::move(state_->onDone), second = std::move(fn)] {
                first();
                second();
            };
        }
    }

    // The result of a finished task; rethrows what the task threw.
    decltype(auto) result() const {
        state_->errorSeen = true;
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
                state->errorSeen = true;
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return std::move(*state->result);
            }
        };
        return Awaiter{state_};
    }

    // Sets the task's cancellation flag for as long as the task exists, without being a handle
    // (holding it does not keep an error from being logged as detached).
    std::weak_ptr<detail::StateBase> canceller() const { return state_; }

private:
    std::shared_ptr<detail::HandleLife<T>> life_;
    std::shared_ptr<detail::State<T>> state_;
};

template <> struct Task<void>::promise_type : Task<void>::PromiseBase {
    Task get_return_object() { return Task(this->state); }
    void return_void() {}
};

} // namespace tasks
