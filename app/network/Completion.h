#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A one-shot result that any number of tasks await: the first resume() or fail() delivers it to
// every waiter (and to later awaits at once); later calls do nothing. Main thread only.
template <typename T> class Completion {
public:
    Completion()
        : state_(std::make_shared<State>()) {}

    bool isDone() const { return state_->done; }

    // True when this call delivered the result.
    bool resume(T value) {
        if (state_->done)
            return false;
        state_->value = std::move(value);
        finish();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<typename Completion::State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const {
                if (state->error)
                    std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    void finish() {
        state_->done = true;
        auto keep = state_;
        auto waiters = std::exchange(keep->waiters, {});
        for (auto waiter : waiters)
            waiter.resume();
    }
    std::shared_ptr<State> state_;
};

struct Done {};
