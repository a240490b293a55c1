#pragma once
// The application handle: what every service and command sees of the desktop shell.
// One implementation drives GTK windows; a headless one serves the worker, MCP and headless
// transcription modes and the tests. Payloads travel as JSON text so that this header stays
// light; callers build them with nlohmann::json and dump().

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/window.h"
#include "utils/result.h"

namespace orvak::shell {

class AppHandle {
public:
  virtual ~AppHandle() = default;

  // Sends an event to the pages of every window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends an event to the page of one window (by label); false when no such window exists.
  virtual bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;
  // Runs work on the main (UI) thread; the headless shell runs it at once on the caller.
  virtual void run_on_main_thread(std::function<void()> work) = 0;
  // The shell's per-user application data folder ($XDG_DATA_HOME/co.kalvorend.orvak).
  virtual std::filesystem::path app_data_dir() const = 0;

  // Windows. The headless shell has none: creating one fails with a readable error and every
  // window operation reports that the window does not exist. Every window operation may be
  // called from any thread; the shell runs it on its main thread and returns its answer.
  virtual Status<> create_window(const WindowConfig& config) {
    return fail("this shell has no windows (cannot create \"" + config.label + "\")");
  }
  virtual std::vector<std::string> window_labels() const { return {}; }
  bool has_window(std::string_view label) const {
    for (const auto& l : window_labels())
      if (l == label) return true;
    return false;
  }
  // Runs one operation on a window; the shell's error text when it failed.
  virtual Status<> window_op(std::string_view label, WindowOp op) {
    return fail("window \"" + std::string(label) + "\" not found (" + std::string(window_op_name(op)) + ")");
  }

  // Gives a window's frame its own theme.
  virtual Status<> set_window_theme(std::string_view label, WindowTheme theme) {
    (void)theme;
    return fail("window \"" + std::string(label) + "\" not found (theme)");
  }

  // Gives a window a new title (a reused window follows a change of the interface language).
  virtual Status<> set_window_title(std::string_view label, std::string_view title) {
    (void)title;
    return fail("window \"" + std::string(label) + "\" not found (title)");
  }

  // Monitors and window geometry (physical pixels unless named logical). The headless shell
  // has no monitors and no windows: the lists are empty and every request fails.
  virtual Result<std::vector<MonitorInfo>> monitors() const { return fail(std::string("this shell has no monitors")); }
  virtual std::optional<MonitorInfo> primary_monitor_info() const { return std::nullopt; }
  // The monitor that shows the window (none when it is not realised or off every monitor).
  virtual std::optional<MonitorInfo> window_monitor(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  virtual Result<WindowRect> window_outer_rect(std::string_view label) const {
    return fail("window \"" + std::string(label) + "\" not found (geometry)");
  }
  // Moves and resizes the realised native window at once; fails when it is not realised or
  // not a window of the native window system.
  virtual Status<> set_window_bounds(std::string_view label, WindowRect bounds) {
    (void)bounds;
    return fail("window \"" + std::string(label) + "\" not found (bounds)");
  }
  // Puts the window at the top of the always-on-top band without activating it.
  virtual Status<> raise_window_topmost(std::string_view label) {
    return fail("window \"" + std::string(label) + "\" not found (raise)");
  }
  // Logical pixels.
  virtual Status<> set_window_logical_size(std::string_view label, int width, int height) {
    (void)width, (void)height;
    return fail("window \"" + std::string(label) + "\" not found (size)");
  }
  virtual Status<> set_window_logical_position(std::string_view label, int x, int y) {
    (void)x, (void)y;
    return fail("window \"" + std::string(label) + "\" not found (position)");
  }
  // Shows the window above the others, without giving it the focus.
  virtual Status<> show_window_without_focus(std::string_view label) {
    return fail("window \"" + std::string(label) + "\" not found (show)");
  }
  virtual Result<bool> window_is_visible(std::string_view label) const {
    return fail("window \"" + std::string(label) + "\" not found (visibility)");
  }
  // A listener of one window's events, on the main thread, beside the application-wide
  // handler; never removed. Fails when there is no such window.
  virtual Status<> listen_window(std::string_view label, WindowListener listener) {
    (void)listener;
    return fail("window \"" + std::string(label) + "\" not found (listener)");
  }
  // True on the thread that runs window work (the headless shell runs everything at once).
  virtual bool is_main_thread() const { return true; }

  // The shell's own commands (files, dialogs, clipboard, processes), matched before the
  // application's dispatcher. A handler returns its JSON result or an error text. The GTK
  // shell runs each call of them on a thread of its own, so that a dialog waiting for the user
  // holds up no other call.
  void register_command(std::string name, CommandHandler handler) {
    std::lock_guard lock(state_mutex_);
    commands_[std::move(name)] = std::move(handler);
  }
  void register_window_command(std::string name, WindowCommandHandler handler) {
    std::lock_guard lock(state_mutex_);
    window_commands_[std::move(name)] = std::move(handler);
  }
  bool is_shell_command(std::string_view name) const {
    std::lock_guard lock(state_mutex_);
    return commands_.find(std::string(name)) != commands_.end() ||
           window_commands_.find(std::string(name)) != window_commands_.end();
  }
  // Which windows' pages may call commands at all; a call from any other window is refused
  // before it reaches a handler. Every window may when none is installed.
  void set_caller_check(std::function<bool(std::string_view window_label)> check) {
    std::lock_guard lock(state_mutex_);
    caller_check_ = std::move(check);
  }
  // Installs the application's dispatcher (see InvokeHandler). The GTK shell delivers every
  // other page call to it on its one command thread, one call at a time whatever the window;
  // a synchronous command therefore must not wait for work that needs that thread, and an
  // asynchronous one answers later through the responder.
  void set_invoke_handler(InvokeHandler handler) {
    std::lock_guard lock(state_mutex_);
    invoke_handler_ = std::move(handler);
  }

  // Delivers one call on the calling thread: a shell command runs here and answers; otherwise
  // the dispatcher takes it; a name nobody knows is answered "Command {name} not found".
  void deliver(Invoke& invoke) const {
    CommandHandler shell_handler;
    WindowCommandHandler window_handler;
    InvokeHandler dispatcher;
    std::function<bool(std::string_view)> caller_check;
    {
      std::lock_guard lock(state_mutex_);
      if (auto it = commands_.find(invoke.name); it != commands_.end()) shell_handler = it->second;
      if (auto it = window_commands_.find(invoke.name); it != window_commands_.end()) window_handler = it->second;
      dispatcher = invoke_handler_;
      caller_check = caller_check_;
    }
    if (caller_check && !caller_check(invoke.window_label)) {
      invoke.respond(CommandResult::failure("The window \"" + invoke.window_label + "\" may not call commands"));
      return;
    }
    if (window_handler) {
      invoke.respond(window_handler(invoke.args_json, invoke.window_label));
      return;
    }
    if (shell_handler) {
      invoke.respond(shell_handler(invoke.args_json));
      return;
    }
    if (dispatcher && dispatcher(invoke)) return;
    invoke.respond(CommandResult::failure("Command " + invoke.name + " not found"));
  }

  // Delivers a call and waits for its answer: for in-process callers and tests.
  CommandResult invoke_command(const std::string& name, const std::string& args_json,
                               const std::string& window_label = "main") const {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    Invoke invoke{name, args_json, window_label,
                  [answer](CommandResult result) { answer->set_value(std::move(result)); }};
    deliver(invoke);
    return future.get();
  }

  // Listeners of application-wide events (any thread may emit); never removed.
  void listen(std::string event, std::function<void(const std::string& payload_json)> listener) {
    std::lock_guard lock(state_mutex_);
    listeners_.emplace_back(std::move(event), std::move(listener));
  }

  // Shared services registered by type; they live until the process ends.
  template <class T>
  void manage(std::shared_ptr<T> service) {
    std::shared_ptr<void> replaced;
    {
      std::lock_guard lock(state_mutex_);
      replaced = std::exchange(state_[std::type_index(typeid(T))], std::move(service));
    }
    // The replaced service ends here, outside the lock: its destructor may join a thread that
    // is looking another service up at this moment.
  }
  // Registers only when the type is not there yet: the first value stays. False when the
  // type was already registered.
  template <class T>
  bool manage_once(std::shared_ptr<T> service) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(service)).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

protected:
  // Ends the registered services while the shell is still whole, waiting up to `grace` for a
  // thread in the middle of a turn to let go of its service: what their destructors and
  // those threads do may still call the shell's virtual functions, which a shell's own
  // destructor still provides and the base part's no longer does. Answers how many services
  // were still held when the grace ran out.
  std::size_t release_services(std::chrono::milliseconds grace);

  // Calls the listeners of `event`; both shells call it from emit.
  void notify_listeners(std::string_view event, const std::string& payload_json) const {
    std::vector<std::function<void(const std::string&)>> matching;
    {
      std::lock_guard lock(state_mutex_);
      for (const auto& [name, fn] : listeners_)
        if (name == event) matching.push_back(fn);
    }
    for (const auto& fn : matching) fn(payload_json);
  }

private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::string, CommandHandler> commands_;
  std::unordered_map<std::string, WindowCommandHandler> window_commands_;
  std::function<bool(std::string_view)> caller_check_;
  InvokeHandler invoke_handler_;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace orvak::shell
