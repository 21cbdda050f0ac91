#include "platform/tasks/Observable.h"

#include <algorithm>
#include <utility>

namespace tasks {

namespace {
// The subjects read by the innermost running observeOnce(), per thread.
thread_local std::vector<const Subject*>* trackingScope = nullptr;

// Points the thread's tracking at `scope` (null: nothing counts) until it goes, however the code
// under it ends: a read that throws leaves the enclosing scope as it found it.
class TrackingScope {
public:
    explicit TrackingScope(std::vector<const Subject*>* scope)
        : outer_(std::exchange(trackingScope, scope)) {}
    TrackingScope(const TrackingScope&) = delete;
    TrackingScope& operator=(const TrackingScope&) = delete;
    ~TrackingScope() { trackingScope = outer_; }

private:
    std::vector<const Subject*>* outer_;
};
} // namespace

Subject::Subscription Subject::subscribe(std::function<void()> fn) const {
    const auto id = core_->next++;
    core_->observers.emplace(id, std::move(fn));
    return Subscription(std::weak_ptr<void>(std::static_pointer_cast<void>(core_)), id,
                        [](void* core, std::uint64_t id) { static_cast<Core*>(core)->observers.erase(id); });
}

void Subject::notify() const {
    // An observer may subscribe or unsubscribe (itself or others) while it runs. Take the ids of
    // the observers present now and look each one up again before calling it: one dropped by an
    // earlier observer is not called, since what it captured may be gone. Observers added meanwhile
    // wait for the next change. The call runs on a copy, so an observer may drop itself.
    auto core = core_;
    std::vector<std::uint64_t> ids;
    ids.reserve(core->observers.size());
    for (const auto& entry : core->observers)
        ids.push_back(entry.first);
    for (const auto id : ids) {
        const auto found = core->observers.find(id);
        if (found == core->observers.end())
            continue;
        const auto fn = found->second;
        fn();
    }
}

void Subject::track() const {
    if (trackingScope != nullptr)
        trackingScope->push_back(this);
}

void observeOnce(const std::function<void()>& read, std::function<void()> onChange) {
    std::vector<const Subject*> seen;
    {
        const TrackingScope scope(&seen);
        read();
    }

    // Each subject's observer list holds the shared state; firing drops every subscription, which
    // releases it. notify() runs a copy of each observer, so dropping them mid-call is safe.
    struct Once {
        std::vector<Subject::Subscription> subscriptions;
        std::function<void()> onChange;
        bool fired = false;
    };
    auto once = std::make_shared<Once>();
    once->onChange = std::move(onChange);
    for (const Subject* subject : seen) {
        once->subscriptions.push_back(subject->subscribe([once] {
            if (once->fired)
                return;
            once->fired = true;
            auto fn = std::move(once->onChange);
            auto subscriptions = std::move(once->subscriptions);
            subscriptions.clear();
            fn();
        }));
    }
}

Follower::~Follower() {
    *alive_ = false;
}

void Follower::reset() {
    subscriptions_.clear();
    read_ = nullptr;
    apply_ = nullptr;
}

void Follower::follow(std::function<void()> read, std::function<void()> apply) {
    read_ = std::move(read);
    apply_ = std::move(apply);
    run();
}

void Follower::run() {
    if (running_) {
        changedMeanwhile_ = true;
        return;
    }
    const auto alive = alive_;
    // Cleared on every way out, a throwing `read` or `apply` included, so the next change runs
    // again. Not touched once the follower is gone.
    struct Running {
        const std::shared_ptr<bool>& alive;
        bool& running;
        ~Running() {
            if (*alive)
                running = false;
        }
    } const guard{alive, running_};
    running_ = true;
    do {
        changedMeanwhile_ = false;
        std::vector<const Subject*> seen;
        {
            const TrackingScope scope(&seen);
            // Copies: either may reset or destroy this follower.
            const auto read = read_;
            if (read)
                read();
        }
        if (!*alive)
            return;
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::vector<Subject::Subscription> subscriptions;
        subscriptions.reserve(seen.size());
        if (read_)
            for (const Subject* subject : seen)
                subscriptions.push_back(subject->subscribe([this, alive] {
                    if (*alive)
                        run();
                }));
        subscriptions_ = std::move(subscriptions);
        {
            // What `apply` reads is its own business: it counts neither here nor in a scope around us.
            const TrackingScope untracked(nullptr);
            const auto apply = apply_;
            if (apply)
                apply();
        }
        if (!*alive)
            return;
    } while (changedMeanwhile_ && read_);
}

} // namespace tasks
