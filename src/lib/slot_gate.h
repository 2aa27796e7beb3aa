#pragma once
// A fixed number of slots handed out in arrival order; a wait for one can be given up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace reelkit {

class SlotGate {
  public:
    // How often a waiter asks its `abandon` whether to give up.
    static constexpr auto kAbandonPoll = std::chrono::milliseconds(100);

    explicit SlotGate(std::size_t slots);

    // A taken slot; dropping it frees the slot for the next waiter. Outlives the gate safely.
    class Slot {
      public:
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

      private:
        friend class SlotGate;
        struct State;
        explicit Slot(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // Takes a slot, waiting behind everyone who asked earlier. While waiting, `abandon` (when
    // given) is called at least every kAbandonPoll, without any lock held; once it answers true
    // the wait ends with nullopt.
    std::optional<Slot> acquire(const std::function<bool()>& abandon = {});

    std::size_t waiting() const;

  private:
    std::shared_ptr<Slot::State> state_;
};

}  // namespace reelkit
