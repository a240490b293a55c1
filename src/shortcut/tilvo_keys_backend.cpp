/*
 * Turns key bindings into hotkeys of a keyboard hook and passes their presses and releases to
 * handle_shortcut_event. Requests and hotkey events reach one manager thread through a single
 * channel, and that thread alone touches the two maps, so the maps need no lock. A caller sends a
 * command that carries its own reply channel and blocks until the thread answers. TilvoKeysState,
 * held by the application handle, owns the sending end and the thread. Key recording runs beside
 * this: a detached loop polls a separate listener and emits what it hears, between a suspension
 * and a resumption of the shortcuts.
 */
#include "shortcut/tilvo_keys_backend.h"

#include <pthread.h>

#include <future>
#include <system_error>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/session/session.h"
#include "shell/app_handle.h"
#include "shortcut/backend.h"
#include "tilvo_keys/hotkey.h"
#include "tilvo_keys/hotkey_manager.h"
#include "tilvo_keys/listener.h"
#include "utils/text.h"

namespace orvak::shortcut::tilvo_keys {
namespace {

namespace tk = ::tilvo_keys;

// What a hotkey id resolves to: the event carries just the number, while handle_shortcut_event
// needs both texts.
struct BoundHotkey {
  std::string binding_id;
  std::string key_text;  // exactly as registered, not normalised
};

// Parses, registers with the manager and then fills the maps, so a failure leaves the maps as they
// were. Each path must send one reply, because the caller is blocked in send_and_wait until it
// comes.
void handle_register(tk::HotkeyManager& manager, RegisterCommand& cmd,
                     std::unordered_map<tk::HotkeyId, BoundHotkey>& by_hotkey,
                     std::unordered_map<std::string, tk::HotkeyId>& by_binding) {
  auto parsed = tk::parse_hotkey(cmd.hotkey);
  if (!parsed) {
    cmd.response.send(ReplyValue(fmt::format("Failed to parse hotkey '{}': {}", cmd.hotkey, parsed.error().text)));
    return;
  }
  auto id = manager.register_hotkey(*parsed);
  if (!id) {
    cmd.response.send(ReplyValue(fmt::format("Failed to register hotkey: {}", id.error().text)));
    return;
  }
  // An earlier hotkey of the same binding stays registered and keeps reporting under its id.
  by_binding[cmd.binding_id] = *id;
  // Events queue in the same channel as commands, so a key pressed right after the registration is
  // looked up once both maps hold it.
  by_hotkey[*id] = BoundHotkey{cmd.binding_id, cmd.hotkey};
  log::debug(kLogTarget, "Registered tilvo-keys shortcut: {} -> {}", cmd.binding_id, tk::hotkey_debug(*parsed));
  cmd.response.send(ReplyValue());
}

// A binding without an entry counts as already released and gets the success reply.
void handle_unregister(tk::HotkeyManager& manager, UnregisterCommand& cmd,
                       std::unordered_map<tk::HotkeyId, BoundHotkey>& by_hotkey,
                       std::unordered_map<std::string, tk::HotkeyId>& by_binding) {
  auto it = by_binding.find(cmd.binding_id);
  if (it == by_binding.end()) {
    cmd.response.send(ReplyValue());
    return;
  }
  const tk::HotkeyId id = it->second;
  by_binding.erase(it);
  auto removed = manager.unregister_hotkey(id);
  if (!removed) {
    cmd.response.send(ReplyValue(fmt::format("Failed to unregister hotkey: {}", removed.error().text)));
    return;
  }
  // An event queued before this command may still follow it; its id then has no entry here and the
  // thread's loop drops it.
  by_hotkey.erase(id);
  log::debug(kLogTarget, "Unregistered tilvo-keys shortcut: {}", cmd.binding_id);
  cmd.response.send(ReplyValue());
}

// `started` hears whether the hotkey manager could be made: without it the back end cannot run.
// The thread sleeps on its one channel: requests from other threads, and the hotkey events
// that the manager's own thread sends through `self`.
void tilvo_keys_manager_thread(Receiver<ManagerCommand> commands, Sender<ManagerCommand> self, shell::AppHandle& app,
                               std::promise<Status> started) {
  // Linux allows a thread name 15 characters besides the terminator; this one has 14, and a longer
  // one would be refused.
  pthread_setname_np(pthread_self(), "tilvo-keys-mgr");
  log::info(kLogTarget, "tilvo-keys manager thread started");
  // This callback runs on the manager's own thread, so it just queues the event: the maps that
  // lead to the binding belong to the thread below.
  auto created = tk::HotkeyManager::create([self = std::move(self)](const tk::HotkeyEvent& e) {
    self.send(HotkeyFired{e.id, e.state == tk::HotkeyState::Pressed});
  });
  if (!created) {
    log::error(kLogTarget, "Failed to create HotkeyManager: {}", created.error());
    started.set_value(fail(fmt::format("Failed to create HotkeyManager: {}", created.error())));
    return;
  }
  // Releases init_shortcuts, which waits on the future. Commands it sends from now on stay in the
  // channel until the loop below takes them. The failure path above sets the promise too, or that
  // wait would not end normally.
  started.set_value(done);
  auto manager = std::move(created).value();
  std::unordered_map<tk::HotkeyId, BoundHotkey> by_hotkey;
  std::unordered_map<std::string, tk::HotkeyId> by_binding;
  for (;;) {
    auto command = commands.recv();
    if (!command) {
      log::info(kLogTarget, "Command channel disconnected, shutting down");
      break;
    }
    // The manager's callback holds a sender of this same channel, so dropping the state's sender
    // is not enough to disconnect it. Teardown sends this command to end the loop.
    if (std::holds_alternative<ShutdownCommand>(*command)) {
      log::info(kLogTarget, "tilvo-keys manager thread shutting down");
      break;
    }
    if (auto* fired = std::get_if<HotkeyFired>(&*command)) {
      auto found = by_hotkey.find(fired->hotkey_id);
      if (found == by_hotkey.end()) continue;
      log::debug(kLogTarget, "tilvo-keys event: binding={}, hotkey={}, state={}", found->second.binding_id,
                 found->second.key_text, fired->pressed ? "Pressed" : "Released");
      // Copies: the handler may not wait on this thread, but it must not see the map change.
      const BoundHotkey bound = found->second;
      handle_shortcut_event(app, bound.binding_id, bound.key_text, fired->pressed);
      continue;
    }
    if (auto* reg = std::get_if<RegisterCommand>(&*command)) handle_register(*manager, *reg, by_hotkey, by_binding);
    if (auto* unreg = std::get_if<UnregisterCommand>(&*command)) handle_unregister(*manager, *unreg, by_hotkey, by_binding);
  }
  log::info(kLogTarget, "tilvo-keys manager thread stopped");
}

// Posts a command and blocks until the manager thread has answered. The lock covers the send
// alone, so several callers can wait at once, each on its own reply channel. Do not call it on the
// manager thread, for instance from within a shortcut handler: that thread would wait for itself.
template <class Command>
Status send_and_wait(TilvoKeysState& state, Command command, Receiver<ReplyValue> reply, std::string_view send_error,
                     std::string_view receive_error) {
  {
    std::lock_guard lock(state.command_mutex);
    if (!state.command_sender.send(ManagerCommand(std::move(command)))) return fail(std::string(send_error));
  }
  // Two optionals are nested here. The outer one is empty when the reply channel closed without an
  // answer; the inner one is empty on success and holds the error text on failure.
  auto answer = reply.recv();
  if (!answer) return fail(std::string(receive_error));
  if (*answer) return fail(std::move(**answer));
  return done;
}

// The order is fixed, whatever order the keys went down in: SHIFT and CTRL together give
// ["ctrl","shift"]. With no modifier held the result is an empty array, not null.
nlohmann::json modifier_names(tk::Modifiers m) {
  nlohmann::json names = nlohmann::json::array();
  if (m.contains(tk::Modifiers::CTRL)) names.push_back("ctrl");
  if (m.contains(tk::Modifiers::OPT)) names.push_back("alt");
  if (m.contains(tk::Modifiers::SHIFT)) names.push_back("shift");
  if (m.contains(tk::Modifiers::CMD)) names.push_back("super");
  if (m.contains(tk::Modifiers::FN)) names.push_back("fn");
  return names;
}

// The fields keep the order in which they are set. An event without a key, such as a modifier
// alone, has null for "key"; otherwise the key text goes out in lower case, "A" as "a".
std::string event_payload(const tk::KeyEvent& event) {
  nlohmann::ordered_json payload;
  payload["modifiers"] = modifier_names(event.modifiers);
  payload["key"] = event.key ? nlohmann::ordered_json(orvak::utils::ascii_lower(tk::key_text(*event.key))) : nlohmann::ordered_json(nullptr);
  payload["is_key_down"] = event.is_key_down;
  payload["hotkey_string"] = tk::binding_text(event.modifiers, event.key);
  return payload.dump();
}

// The loop is given the state it serves; once that state is torn down, the loop ends.
void tilvo_keys_recording_loop(shell::AppHandle& app, std::weak_ptr<TilvoKeysState> served,
                               std::shared_ptr<std::atomic<bool>> running) {
  pthread_setname_np(pthread_self(), "tilvo-keys-rec");
  while (running->load()) {
    // Held for one round at a time, so the loop does not keep the state alive once its other
    // owners have let go.
    auto state = served.lock();
    if (!state) break;
    std::optional<tk::KeyEvent> event;
    {
      // Start and stop replace or reset the listener under this lock. Sleeping and emitting happen
      // outside it, so they do not hold up a stop.
      std::lock_guard lock(state->listener_mutex);
      if (state->recording_listener) event = state->recording_listener->try_recv();
    }
    if (!event) {
      // Sleeps just when nothing was queued: a burst of keys goes out without pauses, while an
      // idle loop looks at most 100 times a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    app.emit("tilvo-keys-event", event_payload(*event));
  }
  log::debug(kLogTarget, "Recording loop ended");
}

// Fits this back end to the common interface. It keeps no state but the handle and looks
// TilvoKeysState up on each call, so it can be made before start(); until the state is there,
// running() is false and registering or unregistering fails.
class TilvoKeysBackend final : public ShortcutBackend {
public:
  explicit TilvoKeysBackend(shell::AppHandle& app) : app_(app) {}
  settings::KeyboardImplementation implementation() const override {
    return settings::KeyboardImplementation::tilvo_keys;
  }
  bool running() const override { return app_.try_state<TilvoKeysState>() != nullptr; }
  // The hook starts with its start-up bindings: there is nothing to make ready before.
  Status prepare() override { return done; }
  Status start() override { return init_shortcuts(app_); }
  Status register_binding(const settings::ShortcutBinding& binding) override {
    auto state = app_.try_state<TilvoKeysState>();
    if (!state) return fail("TilvoKeysState not initialized");
    // The namespace is needed: the bare name would find this class's own method, which takes one
    // argument.
    return tilvo_keys::register_binding(*state, binding);
  }
  Status unregister_binding(const settings::ShortcutBinding& binding) override {
    return tilvo_keys::unregister_binding(app_, binding);
  }
  // Parses without registering anything, so it also works while the back end is not running.
  Status check(std::string_view key_text) override {
    if (orvak::utils::trim_unicode_whitespace(key_text).empty()) return fail("Shortcut cannot be empty");
    if (auto parsed = tk::parse_hotkey(key_text); !parsed)
      return fail(fmt::format("Invalid shortcut for TilvoKeys: {}", parsed.error().text));
    return done;
  }

private:
  shell::AppHandle& app_;
};

// Looks at the setting, not at whether the hook runs. The setting can name this back end while its
// state is absent, so callers look the state up as well.
Status require_tilvo_keys(shell::AppHandle& app) {
  if (settings::get_settings(app).keyboard_implementation != settings::KeyboardImplementation::tilvo_keys)
    return fail("tilvo-keys is not the active keyboard implementation");
  return done;
}

}  // namespace

TilvoKeysState::TilvoKeysState(Sender<ManagerCommand> sender, std::thread manager)
    : command_sender(std::move(sender)), manager_thread(std::move(manager)) {}

// The order matters. The recording flag falls first so that the loop ends, then the manager thread
// is told to stop and joined, since destroying a joinable std::thread ends the program. The last
// reference must not be dropped on the manager thread, which cannot join itself.
TilvoKeysState::~TilvoKeysState() {
  {
    std::lock_guard lock(listener_mutex);
    recording_thread_running->store(false);
  }
  is_recording.store(false);
  {
    std::lock_guard lock(command_mutex);
    command_sender.send(ShutdownCommand{});
  }
  {
    std::lock_guard lock(manager_mutex);
    if (manager_thread && manager_thread->joinable()) manager_thread->join();
    manager_thread.reset();
  }
  command_sender.reset();
  std::lock_guard lock(listener_mutex);
  recording_listener.reset();
}

// Takes the state rather than the application handle because init_shortcuts registers its first
// bindings before the shell holds the state.
Status register_binding(TilvoKeysState& state, const settings::ShortcutBinding& binding) {
  auto [tx, rx] = make_channel<ReplyValue>();
  return send_and_wait(state, RegisterCommand{binding.id, binding.current_binding, std::move(tx)}, std::move(rx),
                       "Failed to send register command", "Failed to receive register response");
}

// Sends the id alone: the manager thread finds the hotkey in its own map, so the key text in
// `binding` plays no part.
Status unregister_binding(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  auto state = app.try_state<TilvoKeysState>();
  if (!state) return fail("TilvoKeysState not initialized");
  auto [tx, rx] = make_channel<ReplyValue>();
  return send_and_wait(*state, UnregisterCommand{binding.id, std::move(tx)}, std::move(rx),
                       "Failed to send unregister command", "Failed to receive unregister response");
}

// Starts the manager thread, waits until its hook is up and then registers the start-up bindings.
// A binding that fails is logged and passed over, and the start still succeeds, so one bad key
// text does not cost the user the others.
Status init_shortcuts(shell::AppHandle& app) {
  // Under Wayland an X hook hears only the keys typed into XWayland windows: the caller falls
  // back to the desktop's global shortcuts.
  if (platform::wayland_session()) return fail("the keyboard hook cannot hear keys in a Wayland session");
  auto [tx, rx] = make_channel<ManagerCommand>();
  std::promise<Status> started;
  auto manager_started = started.get_future();
  // The thread gets a copy of the sender for its hotkey events, while `tx` itself goes to the
  // state. `app` is captured by reference and must outlive the thread.
  std::thread manager([rx = std::move(rx), self = tx, &app, started = std::move(started)]() mutable {
    tilvo_keys_manager_thread(std::move(rx), std::move(self), app, std::move(started));
  });
  // A hook that cannot listen registers nothing: the caller falls back to the global shortcuts.
  if (auto ready = manager_started.get(); !ready) {
    manager.join();
    return ready;
  }
  auto state = std::make_shared<TilvoKeysState>(std::move(tx), std::move(manager));
  const auto current = settings::get_settings_for_shortcuts(app);
  for (const auto& binding : startup_bindings(current)) {
    if (auto r = register_binding(*state, binding); !r)
      log::error(kLogTarget, "Failed to register tilvo-keys shortcut {} during init: {}", binding.id, r.error());
  }
  // A second start keeps the first back end; the new state's teardown releases its hotkeys.
  if (!app.try_state<TilvoKeysState>()) app.manage<TilvoKeysState>(state);
  log::info(kLogTarget, "tilvo-keys shortcuts initialized");
  return done;
}

std::unique_ptr<ShortcutBackend> backend(shell::AppHandle& app) { return std::make_unique<TilvoKeysBackend>(app); }

// Suspends the shortcuts before the listener opens, so that keys pressed for a new binding do not
// also set off an old one. After a successful start they stay suspended until
// stop_tilvo_keys_recording.
Status start_tilvo_keys_recording(shell::AppHandle& app, const std::string& binding_id) {
  if (auto r = require_tilvo_keys(app); !r) return r;
  auto state = app.try_state<TilvoKeysState>();
  if (!state) return fail("TilvoKeysState not initialized");
  suspend_all_shortcuts(app);
  if (state->is_recording.load()) {
    resume_all_shortcuts(app);
    return fail("Already recording");
  }
  auto listener = ::tilvo_keys::KeyboardListener::create(nullptr);
  if (!listener) {
    resume_all_shortcuts(app);
    return fail(fmt::format("Failed to create keyboard listener: {}", listener.error()));
  }
  // Each recording gets a flag of its own, so a stopped loop that has not yet noticed can
  // never be revived by the next start.
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    // Both change under one lock, so a stop from another thread meets the listener and the flag of
    // the same recording.
    std::lock_guard lock(state->listener_mutex);
    state->recording_listener = std::move(listener).value();
    state->recording_thread_running = running;
  }
  {
    std::lock_guard lock(state->binding_id_mutex);
    state->recording_binding_id = binding_id;
  }
  state->is_recording.store(true);
  try {
    // Nobody joins this thread: it ends through its own flag, or when the weak pointer finds the
    // state gone.
    std::thread(tilvo_keys_recording_loop, std::ref(app), std::weak_ptr<TilvoKeysState>(state), running).detach();
  } catch (const std::system_error& e) {
    // Without its thread the recording never ends by itself: undo it and give the shortcuts back.
    state->is_recording.store(false);
    {
      std::lock_guard lock(state->listener_mutex);
      running->store(false);
      state->recording_listener.reset();
    }
    {
      std::lock_guard lock(state->binding_id_mutex);
      state->recording_binding_id.reset();
    }
    resume_all_shortcuts(app);
    return fail(fmt::format("Failed to start the keyboard recording: {}", e.what()));
  }
  log::debug(kLogTarget, "Started tilvo-keys recording mode");
  return done;
}

void recording_window_closed(shell::AppHandle& app, std::string_view window_label) {
  if (window_label != "main") return;
  auto state = app.try_state<TilvoKeysState>();
  // The stop itself does not ask whether a recording runs and would resume the shortcuts
  // regardless, so the flag is checked here.
  if (state && state->is_recording.load()) (void)stop_tilvo_keys_recording(app);
}

// Does not wait for the loop, which ends when it next checks its flag; an event it had already
// taken may still go out after this returns.
Status stop_tilvo_keys_recording(shell::AppHandle& app) {
  if (auto r = require_tilvo_keys(app); !r) return r;
  auto state = app.try_state<TilvoKeysState>();
  if (!state) return fail("TilvoKeysState not initialized");
  state->is_recording.store(false);
  {
    std::lock_guard lock(state->listener_mutex);
    state->recording_thread_running->store(false);
    state->recording_listener.reset();
  }
  {
    std::lock_guard lock(state->binding_id_mutex);
    state->recording_binding_id.reset();
  }
  log::debug(kLogTarget, "Stopped tilvo-keys recording mode");
  // Comes after the listener is gone, so shortcuts do not fire for keys that are still being
  // recorded.
  resume_all_shortcuts(app);
  return done;
}

}  // namespace orvak::shortcut::tilvo_keys
