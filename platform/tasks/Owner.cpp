#include "platform/tasks/Owner.h"

namespace tasks {

Owner::~Owner() {
    end();
}

void Owner::end() {
    life_->alive = false;
    for (const auto& canceller : held_)
        if (auto state = canceller.lock())
            state->cancelled = true;
    // Each resumed task unwinds with Cancelled; what it resumes in turn may not sleep here any
    // more (a sleep on a gone owner is ready at once), so the map only shrinks.
    while (!life_->sleeping.empty()) {
        auto node = life_->sleeping.extract(life_->sleeping.begin());
        node.mapped().clock->cancel(node.mapped().timer);
        node.mapped().task.resume();
    }
    held_.clear();
}

void Owner::hold(std::weak_ptr<detail::StateBase> canceller) {
    if (!life_->alive) {
        if (auto state = canceller.lock())
            state->cancelled = true;
        return;
    }
    std::erase_if(held_, [](const auto& held) { return held.expired(); });
    held_.push_back(std::move(canceller));
}

} // namespace tasks
