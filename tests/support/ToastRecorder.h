#pragma once

// For test programs that link the commands library: a toast surface that keeps every toast shown.

#include <ostream>
#include <vector>

#include "app/commands/Toast.h"

namespace testsupport {

// Keeps what each toast showed, oldest first. Animations never finish, so a shown toast stays.
class ToastRecorder final : public ToastSurface {
public:
    std::vector<ToastContent> shown;
    void present(const ToastContent& content) override { shown.push_back(content); }
    void animateAlpha(double, std::chrono::milliseconds, std::function<void()>) override {}
    void orderOut() override {}
};

} // namespace testsupport

// Failure messages show the toast's texts.
inline void PrintTo(const ToastContent& toast, std::ostream* out) {
    *out << "{\"" << toast.title << "\", " << (toast.detail ? "\"" + *toast.detail + "\"" : "none") << ", \""
         << toast.symbol << "\"" << (toast.failed ? ", failed" : "") << "}";
}
