/*
 * Sends the error of a task that nobody can read any more to one replaceable handler shared by the
 * whole process, dropping Cancelled on the way.
 */
#include "platform/tasks/Task.h"

#include <QtGlobal>

#include "platform/system/NoDestructor.h"

namespace tasks {

namespace {

void logFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("A background task failed and nobody awaited it: %s", e.what());
    } catch (...) {
        qWarning("A background task failed and nobody awaited it (not a std::exception)");
    }
}

DetachedFailureHandler& handler() {
    static platform::NoDestructor<DetachedFailureHandler> current(logFailure);
    return *current;
}

} // namespace

DetachedFailureHandler setDetachedFailureHandler(DetachedFailureHandler replacement) {
    // Calling an empty std::function throws std::bad_function_call, so the slot never holds one.
    if (!replacement)
        replacement = logFailure;
    return std::exchange(handler(), std::move(replacement));
}

namespace detail {

void reportDetachedFailure(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind an exception_ptr is tested; `error` stays valid for
        // the handler.
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return;
    } catch (...) {
    }
    handler()(error);
}

} // namespace detail

} // namespace tasks
