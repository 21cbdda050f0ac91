#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

// The nice value of threads that may keep every core busy for seconds (framing a recording,
// encoding framed screenshots): the main thread, which serves the windows and the agents' socket,
// wins the cores whenever it has work.
inline constexpr int workerNice = 10;

// Lowers the calling thread's scheduling priority to workerNice (never raises it). Threads it
// starts afterwards inherit the lower priority. An unprivileged thread cannot raise it back, so
// threads of a shared pool use runAtWorkerPriority() instead.
void lowerToWorkerPriority();

// The nice value of the calling thread.
int threadNice();

// Runs `work` on a thread of its own at the workers' priority and waits for it: answers what it
// returns and throws what it throws. The calling thread keeps its priority.
template <typename Work> std::invoke_result_t<Work&> runAtWorkerPriority(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        std::thread([&] {
            try {
                lowerToWorkerPriority();
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        std::thread([&] {
            try {
                lowerToWorkerPriority();
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace platform
