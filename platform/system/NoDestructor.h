#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// Holds one T that is built in place and never destroyed: the form of every process-wide shared
// instance. Static destruction runs in an order nobody chose, after the event loop and the
// application object are gone; a service held here is never torn down then, so it can neither
// cancel on, wait for nor write through another service that already went. What must happen at
// quit happens in the quit path instead, before main returns.
//
//   Clock& Clock::shared() {
//       static platform::NoDestructor<SystemClock> system;
//       return *system;
//   }
//
// Its storage is static, so what T allocates stays reachable and is no leak to a checker.
template <class T> class NoDestructor {
public:
    template <class... Args> explicit NoDestructor(Args&&... arguments) {
        new (storage_) T(std::forward<Args>(arguments)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    // Trivial: a static of this type registers nothing to run at exit.
    ~NoDestructor() = default;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace platform
