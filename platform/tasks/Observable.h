#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tasks {

// The change-notification core of an observable value. Observers are called on the thread that
// changes the value, which in this application is the main thread.
class Subject {
public:
    Subject()
        : core_(std::make_shared<Core>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // Unsubscribes when destroyed; safe to outlive the subject.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<void> core, std::uint64_t id, void (*drop)(void*, std::uint64_t))
            : core_(std::move(core))
            , id_(id)
            , drop_(drop) {}
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            core_ = std::move(other.core_);
            id_ = std::exchange(other.id_, 0);
            drop_ = other.drop_;
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (auto core = core_.lock(); core && id_ != 0)
                drop_(core.get(), id_);
            core_.reset();
            id_ = 0;
        }

    private:
        std::weak_ptr<void> core_;
        std::uint64_t id_ = 0;
        void (*drop_)(void*, std::uint64_t) = nullptr;
    };

    // Calls `fn` after every change until the subscription is dropped.
    [[nodiscard]] Subscription subscribe(std::function<void()> fn) const;
    // Tells every observer that the value changed.
    void notify() const;
    // Records this subject in the running observeOnce() scope, if any.
    void track() const;

private:
    struct Core {
        std::uint64_t next = 1;
        std::map<std::uint64_t, std::function<void()>> observers;
    };
    std::shared_ptr<Core> core_;
    friend void observeOnce(const std::function<void()>&, std::function<void()>);
    friend class Follower;
};

// Runs `read`; then calls `onChange` once, the first time any observable value that `read` looked
// at changes, and forgets the rest. Callers that want to keep watching call observeOnce() again
// from `onChange`.
void observeOnce(const std::function<void()>& read, std::function<void()> onChange);

// Keeps something in step with every observable value it is computed from: `read` runs under
// tracking (everything it looks at counts, nothing has to be listed), then `apply` runs untracked;
// both run again after any of those values changes, until the follower is reset or destroyed. So
// a view that draws what `read` computes cannot miss an input that a later change adds to it.
// A change that arrives while `read` runs is taken up once it returns. Main thread only.
class Follower {
public:
    Follower() = default;
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    ~Follower();

    // Starts following (again, dropping what was followed before) and runs both at once.
    void follow(std::function<void()> read, std::function<void()> apply = {});
    void reset();

private:
    void run();

    std::function<void()> read_;
    std::function<void()> apply_;
    std::vector<Subject::Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    bool changedMeanwhile_ = false;
};

// A value whose setter notifies observers only when the new value differs from the old one.
template <typename T> class Observable {
public:
    Observable() = default;
    explicit Observable(T initial)
        : value_(std::move(initial)) {}

    const T& get() const {
        subject_.track();
        return value_;
    }
    const T& operator()() const { return get(); }

    // Stores `value`; true (and observers told) only when it differs.
    bool set(T value) {
        if (value == value_)
            return false;
        value_ = std::move(value);
        subject_.notify();
        return true;
    }

    [[nodiscard]] Subject::Subscription subscribe(std::function<void()> fn) const {
        return subject_.subscribe(std::move(fn));
    }

private:
    T value_{};
    Subject subject_;
};

} // namespace tasks
