/*
 * Keeps each registered hotkey in two places: the registry, which a worker thread matches raw key
 * events against, and the blocking set, from which the keyboard hook makes its grabs. The worker
 * sleeps on the listener, turns each raw event into presses and releases, and passes them to the
 * handler or, without one, to a queue. Registering and unregistering change both places with the
 * registry mutex taken first and the blocking mutex inside it, then wait for the hook with both
 * let go.
 */
#include "tilvo_keys/hotkey_manager.h"

#include <pthread.h>

#include <algorithm>
#include <fmt/format.h>

#include "log/log.h"

namespace tilvo_keys {
namespace {

constexpr auto kApplyTimeout = std::chrono::seconds(2);

// A changed hotkey is answered only once the hook has made it true on the X server: a key
// just unregistered can then be grabbed at once by another client (or our global shortcuts),
// and a key just registered is already swallowed.
void wait_for_hook(BlockingHotkeys& blocking, std::uint64_t generation) {
  // Running out of time is only logged: the change stands and the caller still gets its success.
  if (wait_until_applied(blocking, generation, kApplyTimeout)) return;
  orvak::log::warn("tilvo_keys::hotkey_manager",
                   "The keyboard hook has not applied the changed hotkeys after {} ms; their key grabs may lag behind",
                   std::chrono::milliseconds(kApplyTimeout).count());
}

}  // namespace

// The caller holds registry.mutex; nothing here locks it.
std::vector<HotkeyEvent> apply_key_event(HotkeyManager::Registry& registry, const KeyEvent& event) {
  std::vector<HotkeyEvent> out;
  if (event.is_key_down) {
    for (const auto& [id, hotkey] : registry.hotkeys) {
      // A hotkey of modifiers alone has no key, so it equals only events without a key, which are
      // modifier changes: Ctrl+Shift fires when the second of the two goes down.
      if (hotkey.key != event.key || !hotkey.modifiers.matches(event.modifiers)) continue;
      // Auto-repeat of a held combination presses nothing new.
      if (registry.active.insert(id).second) out.push_back({id, HotkeyState::Pressed});
    }
    return out;
  }
  for (auto it = registry.active.begin(); it != registry.active.end();) {
    auto found = registry.hotkeys.find(*it);
    bool released = false;
    if (found != registry.hotkeys.end()) {
      const Hotkey& hotkey = found->second;
      // Letting go of a key ends its hotkeys whatever modifiers are held by then; a modifier
      // change ends those whose modifiers no longer match. With Ctrl+Space, letting go of Ctrl
      // first reports the release, and the later release of Space finds nothing active.
      released = event.key ? hotkey.key == event.key : !hotkey.modifiers.matches(event.modifiers);
    }
    if (released) {
      out.push_back({*it, HotkeyState::Released});
      it = registry.active.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

orvak::Result<std::unique_ptr<HotkeyManager>, std::string> HotkeyManager::create(EventHandler on_event) {
  auto blocking = std::make_shared<BlockingHotkeys>();
  auto listener = KeyboardListener::create(blocking);
  if (!listener) return orvak::fail(listener.error());
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<HotkeyManager> manager(new HotkeyManager());
  manager->blocking_ = blocking;
  manager->registry_ = std::make_shared<Registry>();
  manager->listener_ = std::shared_ptr<KeyboardListener>(std::move(listener).value());
  auto [tx, rx] = orvak::make_channel<HotkeyEvent>();
  manager->events_ = std::move(rx);
  // Sleeps until the hook reports a key; it ends when the listener stops.
  manager->worker_ = std::thread([listener = manager->listener_, registry = manager->registry_, tx = std::move(tx),
                                  on_event = std::move(on_event)]() mutable {
    pthread_setname_np(pthread_self(), "tilvo-keys-work");
    while (auto event = listener->recv()) {
      std::vector<HotkeyEvent> fired;
      {
        // The lock covers only the matching. The handler runs after it is let go, so it may
        // register or unregister hotkeys without blocking on this mutex.
        std::lock_guard lock(registry->mutex);
        fired = apply_key_event(*registry, *event);
      }
      bool receiver_gone = false;
      for (const auto& e : fired) {
        if (on_event) {
          on_event(e);
        } else if (!tx.send(e)) {
          receiver_gone = true;
        }
      }
      if (receiver_gone) break;
    }
  });
  return manager;
}

HotkeyManager::~HotkeyManager() {
  // Stopping closes the listener's queue, which ends the worker's recv; a join before that would
  // wait forever. The worker cannot join itself, so the handler must not destroy the manager.
  listener_->stop();
  if (worker_.joinable()) worker_.join();
}

HotkeyResult<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::unique_lock lock(registry_->mutex);
  for (const auto& [id, existing] : registry_->hotkeys) {
    // Only an identical combination is refused: Ctrl+A and CtrlLeft+A differ in their bits and can
    // both be registered.
    if (existing == hotkey) {
      return orvak::fail(HotkeyError{HotkeyErrorKind::AlreadyRegistered,
                                     fmt::format("Hotkey already registered: {} (id: {})", hotkey_text(hotkey),
                                                 hotkey_id_debug(id))});
    }
  }
  // Ids count up from 0 and the map is sorted by them, so hotkeys completed by one press are
  // reported in the order they were registered.
  const HotkeyId id = registry_->next_id++;
  registry_->hotkeys.emplace(id, hotkey);
  std::uint64_t generation = 0;
  {
    std::lock_guard block(blocking_->mutex);
    blocking_->set.push_back(hotkey);
    // The set and its generation change under one lock, so the hook never reads a new number with
    // the old set.
    generation = note_changed(*blocking_);
  }
  lock.unlock();  // the key events go on meanwhile
  wait_for_hook(*blocking_, generation);
  return id;
}

HotkeyResult<orvak::Done> HotkeyManager::unregister_hotkey(HotkeyId id) {
  std::unique_lock lock(registry_->mutex);
  auto it = registry_->hotkeys.find(id);
  if (it == registry_->hotkeys.end()) {
    return orvak::fail(HotkeyError{HotkeyErrorKind::NotFound, fmt::format("Hotkey with id {} not found", hotkey_id_debug(id))});
  }
  // A copy, since the erase below destroys the entry and the blocking set is searched by value.
  const Hotkey removed = it->second;
  registry_->hotkeys.erase(it);
  std::uint64_t generation = 0;
  {
    std::lock_guard block(blocking_->mutex);
    auto& set = blocking_->set;
    if (auto pos = std::find(set.begin(), set.end(), removed); pos != set.end()) set.erase(pos);
    generation = note_changed(*blocking_);
  }
  lock.unlock();
  wait_for_hook(*blocking_, generation);
  return orvak::done;
}

std::optional<HotkeyEvent> HotkeyManager::try_next_event() {
  HotkeyEvent e;
  if (events_.try_recv(e) == orvak::RecvStatus::message) return e;
  return std::nullopt;
}

}  // namespace tilvo_keys
