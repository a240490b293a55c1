#pragma once
// The keyboard-hook back end: one manager thread owns the hotkey manager and the maps from
// hotkeys to bindings; other threads reach it by request and reply. Also key recording mode,
// which forwards every key transition to the front end while the bindings are suspended.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "settings/settings.h"
#include "shortcut/shortcut.h"
#include "utils/channel.h"

namespace tilvo_keys {
class KeyboardListener;
}

namespace orvak::shortcut::tilvo_keys {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::shortcut::tilvo_keys";

// A reply: none on success, the error text on failure.
using ReplyValue = std::optional<std::string>;
using Reply = Sender<ReplyValue>;

struct RegisterCommand {
  std::string binding_id;
  std::string hotkey;
  Reply response;
};
struct UnregisterCommand {
  std::string binding_id;
  Reply response;
};
struct ShutdownCommand {};
// A registered hotkey went down or up (sent by the hotkey manager's own thread).
struct HotkeyFired {
  std::uint32_t hotkey_id = 0;
  bool pressed = false;
};
using ManagerCommand = std::variant<RegisterCommand, UnregisterCommand, ShutdownCommand, HotkeyFired>;

class TilvoKeysState {
public:
  TilvoKeysState(Sender<ManagerCommand> sender, std::thread manager);
  ~TilvoKeysState();

  std::mutex command_mutex;
  Sender<ManagerCommand> command_sender;
  std::mutex manager_mutex;
  std::optional<std::thread> manager_thread;
  // Guards the listener and the running flag of the recording it belongs to: a start on the
  // command thread replaces both while a stop may come from another thread.
  std::mutex listener_mutex;
  std::unique_ptr<::tilvo_keys::KeyboardListener> recording_listener;
  std::mutex binding_id_mutex;
  std::optional<std::string> recording_binding_id;
  std::atomic<bool> is_recording{false};
  std::shared_ptr<std::atomic<bool>> recording_thread_running = std::make_shared<std::atomic<bool>>(false);
};

Status init_shortcuts(shell::AppHandle& app);
Status register_binding(TilvoKeysState& state, const settings::ShortcutBinding& binding);
Status unregister_binding(shell::AppHandle& app, const settings::ShortcutBinding& binding);

// Front-end commands of key recording mode; each key transition goes out as "tilvo-keys-event".
Status start_tilvo_keys_recording(shell::AppHandle& app, const std::string& binding_id);
Status stop_tilvo_keys_recording(shell::AppHandle& app);
// The shell calls this when a window closes or its page goes away. Keys are recorded for the
// shortcut editor of the main window ("main"): when that window goes without stopping the
// recording, the recording ends and the suspended bindings come back; other windows leave it.
void recording_window_closed(shell::AppHandle& app, std::string_view window_label);

}  // namespace orvak::shortcut::tilvo_keys

namespace orvak::shortcut {
class ShortcutBackend;
}

namespace orvak::shortcut::tilvo_keys {

// This back end behind the common interface.
std::unique_ptr<ShortcutBackend> backend(shell::AppHandle& app);

}  // namespace orvak::shortcut::tilvo_keys
