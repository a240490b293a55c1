#pragma once
// The GTK shell's inside, shared by its source files (the shell itself and its test control
// operations). Only the desktop shell's own sources include it.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop_shell/command_threads.h"
#include "desktop_shell/control_socket.h"
#include "desktop_shell/gtk_app.h"
#include "desktop_shell/page_restarts.h"

namespace orvak::desktop_shell {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // held by the view
  bool first_command_seen = false;
  std::optional<shell::WindowTheme> theme;  // the frame's own theme, once one was given
  std::vector<shell::WindowListener> listeners;  // this window's own, beside the shell-wide handler
  shell::WindowRect last{};  // the outer geometry of the latest configure event, physical
  // Counts the documents the view has committed: an answer meant for an earlier document
  // (the page reloaded meanwhile, and its call ids start again) is dropped.
  std::uint64_t document = 0;
  // Run once the current load has finished (true), or the page stopped (false): test control
  // operations that wait for a page.
  std::vector<std::function<void(bool loaded)>> on_loaded;
  // Events for a page that has not finished loading wait here: its listeners do not exist
  // yet, and a script run now would be lost with the document that replaces it.
  bool page_loaded = false;
  std::vector<std::string> pending_events;
  // Test control's scripts still waiting for this page's answer. A page that another document
  // replaces may never answer them (test_control.cpp answers them then).
  std::vector<std::shared_ptr<std::function<void(std::string)>>> page_calls;
  // The page's loads after its web process ended (web_view.cpp).
  PageRestarts restarts;
  GtkApp::Impl* impl = nullptr;
};

// The way back to the pages for answers that come later and from any thread. The shell clears
// it when it goes, so an answer arriving after that is dropped.
struct ReplyRoute {
  std::mutex mutex;
  GtkApp::Impl* impl = nullptr;
};

struct GtkApp::Impl {
  GtkApp* app = nullptr;
  std::filesystem::path data_dir;
  AssetTable assets;
  WebFolders web;
  GMainLoop* loop = nullptr;
  std::atomic<int> exit_code{0};
  std::atomic<bool> quitting{false};
  std::thread::id main_thread;
  WebKitWebContext* context = nullptr;
  std::optional<std::string> context_data_dir;
  std::vector<guint> stop_signal_sources;
  // The session's end (see set_session_end_handler): the handler, its time limit, and whether
  // it has begun.
  std::function<void(std::string_view)> session_end;
  std::chrono::milliseconds session_end_limit{10'000};
  std::atomic<bool> session_ending{false};
  struct SessionEnd;
  std::shared_ptr<SessionEnd> session_end_state;  // set once the handler runs
  guint session_end_timer = 0;
  void end_session(std::string_view cause);
  // The display is gone: nothing can reach the main loop any more.
  [[noreturn]] void display_lost();

  // Work queued for the main loop runs only while this lives: the default main context
  // outlives the shell, and a later shell's loop must not run work that points into this one.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // Calls from other threads waiting for the main thread (see call).
  std::mutex calls_mutex;
  std::condition_variable calls_cv;
  bool closing = false;  // quit was asked for or the shell is going: no more waiting
  int waiting = 0;

  mutable std::mutex windows_mutex;  // guards the list itself; windows are used on the main thread
  std::vector<std::unique_ptr<Window>> windows;
  WindowEventHandler window_events;

  AppIndicator* tray = nullptr;
  std::function<void()> tray_activate;
  std::function<void(const std::string&)> tray_choice;
  GtkWidget* tray_menu = nullptr;
  std::vector<std::string> tray_menu_ids;
  // The desktop's colour-scheme preference; none when the schema or key is missing.
  GSettings* interface_settings = nullptr;

  // Where the pages' calls run (see command_threads.h), and the way their answers come back.
  std::shared_ptr<ReplyRoute> replies = std::make_shared<ReplyRoute>();
  std::unique_ptr<CommandThread> commands;
  std::unique_ptr<ShellCallThreads> shell_calls;

  // The test control channel, when ORVAK_TEST_CONTROL names its socket.
  std::unique_ptr<ControlSocket> control;

  Window* find(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Queues work for the main loop, always as a source of its own: g_main_context_invoke would
  // run it on the calling thread whenever the loop is not running.
  void post(std::function<void()> work);
  // At once on the main thread, else queued.
  void on_main(std::function<void()> work) {
    if (on_main_thread()) work();
    else post(std::move(work));
  }

  // Runs `work` on the main thread and waits until it ran. A caller off the main thread stops
  // waiting when the shell begins to close and the work has not started; it then never runs.
  // The destructor waits for every such caller to have left, so none touches a freed shell.
  bool call(const std::function<void()>& work);

  // The answer of `fn` run on the main thread; `otherwise` when the shell closed first.
  template <class T, class Fn>
  T answer(T otherwise, Fn&& fn) {
    if (on_main_thread()) return fn();
    std::optional<T> out;
    if (!call([&] { out.emplace(fn()); })) return otherwise;
    return std::move(*out);
  }

  void begin_closing() {
    quitting = true;
    {
      std::lock_guard lock(calls_mutex);
      closing = true;
    }
    calls_cv.notify_all();
  }

  // The shell-wide handler first, then the window's own listeners; on the main thread.
  void dispatch(Window& window, const WindowEvent& event) {
    if (window_events) window_events(window.label, event);
    const auto listeners = window.listeners;  // a listener may add another
    for (const auto& listener : listeners) listener(event);
  }

  // On the main thread: an event's script, now or once the page has loaded.
  void deliver_event(Window& window, std::string script) {
    if (window.page_loaded) eval(window.view, script);
    else window.pending_events.push_back(std::move(script));
  }

  void eval(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Hands a page's call to the shell's command threads; the answer goes back to `window`'s
  // current document.
  void deliver_page_call(Window& window, std::uint64_t id, std::string command, std::string args_json);

  WebKitWebContext* web_context(const std::optional<std::string>& dir);
  Status<> create_window(const shell::WindowConfig& config);
  void theme_changed();
  void apply_theme(Window& window);
};

// Starts the test control channel when ORVAK_TEST_CONTROL names a socket path (test_control.cpp).
void start_test_control(GtkApp::Impl& impl);
// Answers the window's test control scripts that its replaced document left unanswered.
void end_page_calls(Window& window);

}  // namespace orvak::desktop_shell
