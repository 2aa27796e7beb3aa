/*
 * Counts free slots under one mutex and keeps waiters in a list in arrival order, each sleeping on
 * its own condition variable until release hands it a slot directly. A Slot shares the State
 * through a shared_ptr, so a Slot returned by acquire can still release after the gate is gone.
 * acquire takes a free slot only when nobody is queued; otherwise it queues itself and, when an
 * abandon callback is given, calls it between timed waits.
 */
#include "lib/slot_gate.h"

namespace reelkit {

struct SlotGate::Slot::State {
    struct Waiter {
        std::condition_variable granted_cv;
        bool granted = false;
    };
    std::mutex mutex;
    std::size_t free = 0;
    std::list<Waiter*> queue;  // oldest first

    // A freed slot goes straight to the oldest waiter, so that a newcomer cannot overtake it.
    void release() {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
            ++free;
            return;
        }
        Waiter* next = queue.front();
        queue.pop_front();
        next->granted = true;
        next->granted_cv.notify_one();
    }
};

SlotGate::SlotGate(std::size_t slots) : state_(std::make_shared<Slot::State>()) {
    state_->free = slots;
}

SlotGate::Slot::~Slot() {
    if (state_) state_->release();
}

std::optional<SlotGate::Slot> SlotGate::acquire(const std::function<bool()>& abandon) {
    Slot::State& state = *state_;
    std::unique_lock lock(state.mutex);
    // Requiring an empty queue keeps arrival order: a newcomer never takes a slot ahead of anyone
    // already queued.
    if (state.free > 0 && state.queue.empty()) {
        --state.free;
        return Slot(state_);
    }
    Slot::State::Waiter self;
    // self lives in this stack frame; its list entry is removed either by release or by the erase
    // below before the frame ends.
    auto place = state.queue.insert(state.queue.end(), &self);
    if (!abandon) {
        self.granted_cv.wait(lock, [&] { return self.granted; });
        return Slot(state_);
    }
    for (;;) {
        if (self.granted_cv.wait_for(lock, kAbandonPoll, [&] { return self.granted; })) {
            return Slot(state_);
        }
        lock.unlock();
        const bool give_up = abandon();
        lock.lock();
        if (!give_up) continue;
        if (!self.granted) {
            state.queue.erase(place);
            return std::nullopt;
        }
        break;  // handed a slot just as the waiter gave up: pass it on
    }
    lock.unlock();
    // The slot granted just now is not returned: this Slot is dropped at once, so its destructor
    // passes the slot to the next waiter or back to the free count.
    Slot passed_on(state_);
    return std::nullopt;
}

std::size_t SlotGate::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace reelkit
