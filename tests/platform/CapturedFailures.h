#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/tasks/Task.h"

// Puts a recording detached-failure handler in place for its life: `what` lists the what() of
// every failure that reached it, in order.
struct CapturedFailures {
    CapturedFailures() {
        previous = tasks::setDetachedFailureHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what.emplace_back(e.what());
            } catch (...) {
                what.emplace_back("?");
            }
        });
    }
    ~CapturedFailures() { tasks::setDetachedFailureHandler(previous); }
    CapturedFailures(const CapturedFailures&) = delete;
    CapturedFailures& operator=(const CapturedFailures&) = delete;

    std::vector<std::string> what;
    tasks::DetachedFailureHandler previous;
};
