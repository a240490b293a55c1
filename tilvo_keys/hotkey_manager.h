#pragma once
// The package's registry of hotkeys. It tells its keyboard listener which combinations to
// swallow and turns the listener's raw key events into one press and one release per hold of
// each registered hotkey.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tilvo_keys/hotkey.h"
#include "tilvo_keys/listener.h"
#include "utils/channel.h"

namespace tilvo_keys {

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  HotkeyId id = 0;
  HotkeyState state = HotkeyState::Pressed;
};

class HotkeyManager {
public:
  // Receives each event on the manager's own thread, in place of the queue.
  using EventHandler = std::function<void(const HotkeyEvent&)>;

  // Fails with the listener's text when the keyboard cannot be watched. Without a handler the
  // events wait in a queue for try_next_event.
  static orvak::Result<std::unique_ptr<HotkeyManager>, std::string> create(EventHandler on_event = {});
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  HotkeyResult<HotkeyId> register_hotkey(const Hotkey& hotkey);
  HotkeyResult<orvak::Done> unregister_hotkey(HotkeyId id);
  // The next waiting event, without waiting; none when the queue is empty or closed.
  std::optional<HotkeyEvent> try_next_event();

  struct Registry {
    std::mutex mutex;
    std::map<HotkeyId, Hotkey> hotkeys;
    std::set<HotkeyId> active;
    HotkeyId next_id = 0;
  };

private:
  HotkeyManager() = default;
  std::shared_ptr<BlockingHotkeys> blocking_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<KeyboardListener> listener_;
  orvak::Receiver<HotkeyEvent> events_;
  std::thread worker_;
};

// Which registered hotkeys a raw event presses or releases (the worker's rule, exposed so the
// rule itself can be tested without a keyboard).
std::vector<HotkeyEvent> apply_key_event(HotkeyManager::Registry& registry, const KeyEvent& event);

}  // namespace tilvo_keys
