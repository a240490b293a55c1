#pragma once
// The keyboard listener: one hook thread that watches every key and mouse button of the X
// session without taking it from the focused window, keeps track of the held modifiers (with
// their sides) and queues one KeyEvent per transition. Combinations in the blocking set are
// taken from the other clients by a passive grab, so that only we see them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tilvo_keys/hotkey.h"
#include "utils/channel.h"

namespace tilvo_keys {

struct KeyEvent {
  Modifiers modifiers;                      // held after this event
  std::optional<Key> key;                   // none for a modifier change
  bool is_key_down = false;                 // auto-repeated presses count as presses
  std::optional<Modifiers> changed_modifier;  // the one bit of a modifier change
};

// Hotkeys whose completing key the hook swallows, shared with the hotkey manager.
struct BlockingHotkeys {
  std::mutex mutex;
  std::vector<Hotkey> set;
  std::uint64_t generation = 0;  // bumped on every change, so the hook re-grabs only then
  // What the hook's thread has made true on the X server (grabs taken and released, then
  // synced), so a caller can tell when a changed key is really free or really taken.
  std::uint64_t applied_generation = 0;
  // True while a hook thread with a live connection will apply the next generation; false
  // before a listener is made, while it reconnects and once it has stopped (then it holds
  // no grab, so there is nothing to wait for).
  bool listening = false;
  std::thread::id listener_thread;
  std::condition_variable applied;  // notified on each change of the two fields above
  // The running hook's wake-up (an eventfd), so it sleeps until there is something to apply.
  int wake_fd = -1;
};

// Marks a change of `set` (the caller holds `mutex`): bumps the generation and wakes the hook
// to apply it. Returns the new generation.
std::uint64_t note_changed(BlockingHotkeys& blocking);

// Waits until the hook has applied `generation` to the X server, or until there is no hook
// that would (none running, connection lost). Returns at once on the hook's own thread. False
// when `timeout` passed first.
bool wait_until_applied(BlockingHotkeys& blocking, std::uint64_t generation, std::chrono::milliseconds timeout);

// Whether the held modifiers and key complete one of the blocking hotkeys.
bool match_registered_hotkey(BlockingHotkeys& blocking, Modifiers held, std::optional<Key> key);

class KeyboardListener {
public:
  // Starts the hook thread. Fails with a readable text when the X display or its input
  // extension is unavailable; once this returns, every later key transition is seen.
  static orvak::Result<std::unique_ptr<KeyboardListener>> create(std::shared_ptr<BlockingHotkeys> blocking);
  ~KeyboardListener();
  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;

  // Stops the hook thread (its grabs released); the queue then reports closed once drained.
  void stop();

  std::optional<KeyEvent> try_recv();
  // Waits for the next event; none once the listener has stopped and its queue is drained.
  std::optional<KeyEvent> recv();
  orvak::RecvStatus recv_timeout(std::chrono::milliseconds timeout, KeyEvent& out);

  struct Impl;

private:
  explicit KeyboardListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tilvo_keys
