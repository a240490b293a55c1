#include <thread>

#include "edge_dock/edge_dock.h"
#include "overlay/window_threads.h"

namespace orvak::edge_dock {

SharedSlot overlay_last_move() {
  static const SharedSlot slot = std::make_shared<LastMoveSlot>();
  return slot;
}

SharedSlot panel_last_move() {
  static const SharedSlot slot = std::make_shared<LastMoveSlot>();
  return slot;
}

bool record_move(LastMoveSlot& slot, Instant now) {
  std::lock_guard lock(slot.mutex);
  const bool was_empty = !slot.last.has_value();
  slot.last = now;
  return was_empty;
}

bool wait_until_settled(LastMoveSlot& slot) {
  for (;;) {
    std::this_thread::sleep_for(kSettlePoll);
    std::lock_guard lock(slot.mutex);
    if (!slot.last) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto quiet = *slot.last > now ? std::chrono::steady_clock::duration::zero() : now - *slot.last;
    if (quiet >= kSettleQuiet) {
      // Emptied under the same lock as the decision: the next move starts a new cycle.
      slot.last.reset();
      return true;
    }
  }
}

bool note_move(const SharedSlot& slot, std::function<void()> action) {
  if (!record_move(*slot, std::chrono::steady_clock::now())) return false;
  const bool started = overlay::start_window_thread([slot, action = std::move(action)] {
    if (wait_until_settled(*slot)) action();
  });
  if (!started) {
    // No thread: forget the move, so that a later one tries again.
    std::lock_guard lock(slot->mutex);
    slot->last.reset();
    return false;
  }
  return true;
}

}  // namespace orvak::edge_dock
