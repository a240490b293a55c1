#include "desktop_shell/gtk_app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <condition_variable>
#include <system_error>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "desktop_shell/gtk_app_impl.h"
#include "desktop_shell/layer_window.h"
#include "desktop_shell/log_target.h"
#include "desktop_shell/page_bridge.h"
#include "desktop_shell/web_view.h"
#include "desktop_shell/x11_window.h"
#include "log/log.h"

namespace orvak::desktop_shell {
namespace {

// Runs queued work on the main context; the closure owns its std::function.
gboolean run_work(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}
void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

Failure<std::string> not_found(std::string_view label) {
  return fail("window \"" + std::string(label) + "\" not found");
}
Status<> shutting_down() { return fail("the shell is shutting down"); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

}  // namespace

void GtkApp::Impl::post(std::function<void()> work) {
  std::weak_ptr<int> token = alive;
  auto* wrapped = new std::function<void()>([token, work = std::move(work)] {
    if (!token.expired()) work();
  });
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_work, wrapped, free_work);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool GtkApp::Impl::call(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  enum class State { queued, running, finished, dropped };
  auto state = std::make_shared<State>(State::queued);
  {
    std::lock_guard lock(calls_mutex);
    if (closing) return false;
    ++waiting;
  }
  post([this, state, &work] {
    {
      std::lock_guard lock(calls_mutex);
      if (*state != State::queued) return;  // the caller gave up; `work` is gone
      *state = State::running;
    }
    work();
    {
      std::lock_guard lock(calls_mutex);
      *state = State::finished;
    }
    calls_cv.notify_all();
  });
  std::unique_lock lock(calls_mutex);
  calls_cv.wait(lock, [&] { return *state == State::finished || (closing && *state == State::queued); });
  const bool ran = *state == State::finished;
  if (!ran) *state = State::dropped;
  if (--waiting == 0) calls_cv.notify_all();
  return ran;
}

namespace {

WorkArea work_area(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

shell::MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle bounds, area;
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &area);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  shell::MonitorInfo info;
  info.name = model ? model : "";
  info.x = bounds.x * scale;
  info.y = bounds.y * scale;
  info.width = bounds.width * scale;
  info.height = bounds.height * scale;
  info.work_x = area.x * scale;
  info.work_y = area.y * scale;
  info.work_width = area.width * scale;
  info.work_height = area.height * scale;
  info.scale = scale;
  return info;
}

// The toplevel's configure events carry its root position and size (GDK translates them);
// each change becomes one moved or resized event.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const int scale = gtk_widget_get_scale_factor(widget);
  const shell::WindowRect now{event->x * scale, event->y * scale, event->width * scale, event->height * scale};
  const shell::WindowRect before = window->last;
  window->last = now;
  if (now.x != before.x || now.y != before.y) {
    WindowEvent moved{WindowEventKind::moved};
    moved.x = now.x;
    moved.y = now.y;
    window->impl->dispatch(*window, moved);
  }
  if (now.width != before.width || now.height != before.height) {
    WindowEvent resized{WindowEventKind::resized};
    resized.width = now.width;
    resized.height = now.height;
    window->impl->dispatch(*window, resized);
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->impl->dispatch(*window, {WindowEventKind::close_requested});
  return TRUE;  // a close request never destroys a window
}

void on_theme_setting(GObject*, GParamSpec*, gpointer data) { static_cast<GtkApp::Impl*>(data)->theme_changed(); }
void on_color_scheme(GSettings*, gchar*, gpointer data) { static_cast<GtkApp::Impl*>(data)->theme_changed(); }

// Creating GSettings for a schema that is not installed ends the process, so the schema and
// its key are looked up first.
GSettings* interface_settings_if_present() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new("org.gnome.desktop.interface") : nullptr;
}

// The menu may outlive the shell inside the indicator; the shell's destructor clears the
// entries' link to it.
void on_menu_item(GtkMenuItem* entry, gpointer data) {
  // GTK has already flipped a check item's mark; the application owns that state: a choice it
  // takes up rebuilds the menu with the new mark, and one it refuses (or a click on the item
  // already checked) must leave the old mark standing.
  if (GTK_IS_CHECK_MENU_ITEM(entry)) {
    const bool checked = g_object_get_data(G_OBJECT(entry), "orvak-checked") != nullptr;
    g_signal_handlers_block_by_func(entry, reinterpret_cast<gpointer>(on_menu_item), data);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), checked);
    g_signal_handlers_unblock_by_func(entry, reinterpret_cast<gpointer>(on_menu_item), data);
  }
  auto* impl = static_cast<GtkApp::Impl*>(g_object_get_data(G_OBJECT(data), "orvak-impl"));
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(data), "orvak-id"));
  if (impl && id && impl->tray_choice) impl->tray_choice(id);
}

// Cuts the entries of a menu, submenus included, off from the shell.
void unlink_tray_menu(GtkWidget* menu) {
  gtk_container_foreach(
      GTK_CONTAINER(menu),
      [](GtkWidget* entry, gpointer) {
        g_object_set_data(G_OBJECT(entry), "orvak-impl", nullptr);
        if (GTK_IS_MENU_ITEM(entry))
          if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry))) unlink_tray_menu(sub);
      },
      nullptr);
}

template <int Number>
gboolean on_stop_signal(gpointer data) {
  static_cast<GtkApp::Impl*>(data)->end_session(Number == SIGTERM  ? "SIGTERM"
                                                : Number == SIGINT ? "SIGINT"
                                                                   : "SIGHUP");
  return G_SOURCE_CONTINUE;
}

// The shell whose display loss ends the process (one per process shows windows).
std::atomic<GtkApp::Impl*> display_owner{nullptr};

void on_display_lost() {
  static std::atomic<bool> once{false};
  // Another thread noticed first and ends the process; this one waits for that.
  if (once.exchange(true))
    for (;;) ::pause();
  if (GtkApp::Impl* impl = display_owner.load()) impl->display_lost();
  ::_exit(1);
}

}  // namespace

// Ends once `finish` has run or the time is up, whichever comes first; shared with the thread
// that runs it, which may outlive the shell.
struct GtkApp::Impl::SessionEnd {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void finished() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done; });
  }
};

// Off the main thread, which goes on running: what is saved may still need it (the widget
// hidden, the overlay told). Once the handler has run, the loop ends.
void GtkApp::Impl::end_session(std::string_view cause) {
  if (!session_end) {
    app->quit(0);
    return;
  }
  if (session_ending.exchange(true)) {
    orvak::log::info(kLogTarget, "{} while the recordings are being saved: ending now", cause);
    app->quit(0);
    return;
  }
  orvak::log::info(kLogTarget, "{}: saving what is being recorded before the end", cause);
  session_end_state = std::make_shared<SessionEnd>();
  std::weak_ptr<int> token = alive;
  GtkApp* shell = app;
  try {
    std::thread([finish = session_end, state = session_end_state, why = std::string(cause), token, shell] {
      finish(why);
      state->finished();
      // Through the main loop, and only while this shell still lives.
      auto* quit = new std::function<void()>([token, shell] {
        if (!token.expired()) shell->quit(0);
      });
      g_idle_add_full(G_PRIORITY_DEFAULT, run_work, quit, free_work);
    }).detach();
  } catch (const std::system_error& e) {
    orvak::log::error(kLogTarget, "Could not save the recordings before the end: {}", e.what());
    app->quit(0);
    return;
  }
  session_end_timer = g_timeout_add(
      static_cast<guint>(session_end_limit.count()),
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        impl->session_end_timer = 0;
        orvak::log::warn(kLogTarget, "Saving the recordings takes too long: ending without waiting further");
        impl->app->quit(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

// The main loop cannot run any more: whoever waits for it gives up now, the recordings are
// saved from a thread of their own within the time limit, and the process ends here.
void GtkApp::Impl::display_lost() {
  orvak::log::error(kLogTarget, "The connection to the display was lost: saving what is being recorded, then ending");
  begin_closing();
  std::shared_ptr<SessionEnd> state = session_end_state;
  if (session_end && !session_ending.exchange(true)) {
    state = std::make_shared<SessionEnd>();
    try {
      std::thread([finish = session_end, state] {
        finish("the display was lost");
        state->finished();
      }).detach();
    } catch (const std::system_error&) {
      state.reset();
    }
  }
  if (state && !state->wait_for(session_end_limit))
    orvak::log::warn(kLogTarget, "Saving the recordings takes too long: ending without waiting further");
  orvak::log::info(kLogTarget, "Ended after the display was lost");
  ::_exit(0);
}

// The window manager draws a window's frame dark when the window says so through this
// property; GTK sets it from the desktop's preference, so a window with its own theme gets
// it set again whenever that preference changes.
void GtkApp::Impl::apply_theme(Window& window) {
  if (!window.theme) return;
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  if (!gdk) return;
  bool dark = *window.theme == shell::WindowTheme::dark;
  if (*window.theme == shell::WindowTheme::system) {
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    dark = prefer_dark;
  }
  GdkAtom variant = gdk_atom_intern_static_string("_GTK_THEME_VARIANT");
  if (dark) {
    static const char kDark[] = "dark";
    gdk_property_change(gdk, variant, gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(kDark), 4);
  } else {
    gdk_property_delete(gdk, variant);
  }
}

void GtkApp::Impl::theme_changed() {
  // After GTK's own handlers, which rewrite the frame property of every window.
  on_main([this] {
    std::vector<Window*> themed;
    {
      std::lock_guard lock(windows_mutex);
      for (auto& w : windows)
        if (w->theme) themed.push_back(w.get());
    }
    for (Window* w : themed) apply_theme(*w);
  });
  const bool light = app->system_uses_light_theme();
  on_main([this, light] {
    std::vector<Window*> all;
    {
      std::lock_guard lock(windows_mutex);
      for (auto& w : windows) all.push_back(w.get());
    }
    for (Window* w : all) dispatch(*w, {WindowEventKind::theme_changed, light});
  });
}

namespace {

// Runs `change` on the named window on the main thread.
template <class Change>
Status<> change_window(GtkApp::Impl& impl, std::string_view label, Change change) {
  return impl.answer(shutting_down(), [&]() -> Status<> {
    Window* window = impl.find(label);
    if (!window) return not_found(label);
    return change(*window);
  });
}

// What `query` reads from the named window on the main thread; none without the window.
template <class T, class Query>
std::optional<T> read_window(GtkApp::Impl& impl, std::string_view label, Query query) {
  return impl.answer(std::optional<T>(), [&]() -> std::optional<T> {
    Window* window = impl.find(label);
    if (!window) return std::nullopt;
    return query(*window);
  });
}

}  // namespace

GtkApp::GtkApp(std::filesystem::path data_dir, AssetTable assets, WebFolders web) : impl_(std::make_unique<Impl>()) {
  impl_->app = this;
  impl_->data_dir = std::move(data_dir);
  impl_->assets = std::move(assets);
  impl_->web = std::move(web);
  impl_->main_thread = std::this_thread::get_id();
  impl_->replies->impl = impl_.get();
  impl_->commands = std::make_unique<CommandThread>("orvak-commands");
  impl_->shell_calls = std::make_unique<ShellCallThreads>("orvak-shell-call");
}

Result<std::unique_ptr<GtkApp>> GtkApp::create(std::filesystem::path data_dir, AssetTable assets, WebFolders web) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(data_dir), std::move(assets), std::move(web)));
  app->impl_->loop = g_main_loop_new(nullptr, FALSE);
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting),
                   app->impl_.get());
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), app->impl_.get());
  if ((app->impl_->interface_settings = interface_settings_if_present()))
    g_signal_connect(app->impl_->interface_settings, "changed::color-scheme", G_CALLBACK(on_color_scheme),
                     app->impl_.get());
  app->impl_->stop_signal_sources.push_back(g_unix_signal_add(SIGINT, on_stop_signal<SIGINT>, app->impl_.get()));
  app->impl_->stop_signal_sources.push_back(g_unix_signal_add(SIGTERM, on_stop_signal<SIGTERM>, app->impl_.get()));
  app->impl_->stop_signal_sources.push_back(g_unix_signal_add(SIGHUP, on_stop_signal<SIGHUP>, app->impl_.get()));
  display_owner.store(app->impl_.get());
  on_x11_connection_lost(on_display_lost);
  start_test_control(*app->impl_);
  return app;
}

GtkApp::~GtkApp() {
  // Threads waiting for the main thread give up now: a command thread joined below may be one.
  impl_->begin_closing();
  GtkApp::Impl* owner = impl_.get();
  display_owner.compare_exchange_strong(owner, nullptr);
  if (impl_->session_end_timer) g_source_remove(impl_->session_end_timer);
  // The saving at the session's end works with this shell: it gets a little longer, then the
  // process ends without it rather than pull the shell from under it.
  if (impl_->session_end_state && !impl_->session_end_state->wait_for(std::chrono::seconds(3))) {
    orvak::log::warn(kLogTarget, "Ending while the recordings are still being saved");
    ::_exit(0);
  }
  impl_->control.reset();  // its waiting requests are answered that the shell is closing
  {
    std::lock_guard lock(impl_->replies->mutex);
    impl_->replies->impl = nullptr;  // answers from now on are dropped
  }
  std::vector<std::unique_ptr<Window>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    windows.swap(impl_->windows);
  }
  impl_->commands.reset();  // a running command finishes; the calls still queued are dropped
  impl_->shell_calls->wait_idle();  // a dialog gives up now that the shell is closing
  {
    std::unique_lock lock(impl_->calls_mutex);
    impl_->calls_cv.wait(lock, [&] { return impl_->waiting == 0; });
  }
  // Before the windows and the main loop go, and while this is still a whole GtkApp: a
  // service ending later would call the shell through a half-destroyed object.
  if (std::size_t held = release_services(std::chrono::seconds(1)); held > 0)
    orvak::log::debug(kLogTarget, "{} service(s) still held by others when the shell closed", held);
  impl_->alive.reset();  // replies and other work still queued for the main loop are dropped
  for (auto& w : windows) {
    // The web view and its content manager may outlive the window inside WebKit.
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, impl_.get());
  for (guint id : impl_->stop_signal_sources) g_source_remove(id);
  if (impl_->tray_menu) unlink_tray_menu(impl_->tray_menu);
  if (impl_->interface_settings) {
    g_signal_handlers_disconnect_by_data(impl_->interface_settings, impl_.get());
    g_object_unref(impl_->interface_settings);
  }
  if (impl_->tray) g_object_unref(impl_->tray);
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

void GtkApp::emit(std::string_view event, std::string payload_json) {
  // The pages' script is queued before the listeners run, so that what a listener does on
  // the main thread (the tray refresh) follows the event the pages see.
  std::string script = event_script(event, payload_json);
  impl_->on_main([impl = impl_.get(), script = std::move(script)] {
    std::vector<Window*> targets;
    {
      std::lock_guard lock(impl->windows_mutex);
      for (auto& w : impl->windows) targets.push_back(w.get());
    }
    for (Window* w : targets) impl->deliver_event(*w, script);
  });
  notify_listeners(event, payload_json);
}

bool GtkApp::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  if (!impl_->find(window_label)) return false;
  std::string script = event_script(event, payload_json);
  impl_->on_main([impl = impl_.get(), label = std::string(window_label), script = std::move(script)] {
    if (Window* w = impl->find(label)) impl->deliver_event(*w, script);
  });
  return true;
}

void GtkApp::run_on_main_thread(std::function<void()> work) { impl_->on_main(std::move(work)); }

std::filesystem::path GtkApp::app_data_dir() const { return impl_->data_dir; }

Status<> GtkApp::create_window(const shell::WindowConfig& config) {
  return impl_->answer(shutting_down(), [&] { return impl_->create_window(config); });
}

Status<> GtkApp::Impl::create_window(const shell::WindowConfig& config) {
  if (find(config.label)) return fail("a window labelled \"" + config.label + "\" already exists");
  auto window = std::make_unique<Window>();
  window->label = config.label;
  window->impl = this;

  if (auto made = create_web_view(*this, *window, config); !made) return made;

  GtkWidget* gwin = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = gwin;
  GtkWindow* w = GTK_WINDOW(gwin);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) gtk_widget_set_size_request(gwin, config.min_width, config.min_height);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  if (config.sticky) gtk_window_stick(w);
  // Before the window is realized: a layer surface is a different kind of surface from the start.
  const bool layer = config.layer_surface && make_layer_window(w, config.label);
  if (config.position) {
    if (layer) (void)place_layer_window(w, {config.position->first, config.position->second, 0, 0});
    else gtk_window_move(w, config.position->first, config.position->second);
  }
  // A window shadow exists only where a compositor draws it; an undecorated window on X11
  // has none, so `shadow` asks nothing of the window itself.
  gtk_window_set_accept_focus(w, config.focusable);
  gtk_window_set_focus_on_map(w, config.focus && config.focusable);
  if (!config.maximizable) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gwin);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(gwin, visual);
    gtk_widget_set_app_paintable(gwin, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  if (!config.focusable) gtk_widget_set_can_focus(GTK_WIDGET(window->view), FALSE);
  gtk_container_add(GTK_CONTAINER(gwin), GTK_WIDGET(window->view));
  g_signal_connect(gwin, "delete-event", G_CALLBACK(on_delete), window.get());
  gtk_widget_show(GTK_WIDGET(window->view));

  load_page(*window, config.page);
  g_signal_connect(gwin, "configure-event", G_CALLBACK(on_configure), window.get());
  // Realized at once so that a hidden window already exists for the window system.
  gtk_widget_realize(gwin);
  if (GdkWindow* gdk = gtk_widget_get_window(gwin)) {
    // What the window manager may offer: the frame's buttons follow these.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (config.resizable) functions |= GDK_FUNC_RESIZE;
    if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, GdkWMFunction(functions));
    const int scale = gtk_widget_get_scale_factor(gwin);
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_geometry(gdk, &x, &y, &width, &height);
    window->last = shell::WindowRect{x * scale, y * scale, width * scale, height * scale};
  }
  if (config.visible) gtk_widget_show(gwin);
  {
    std::lock_guard lock(windows_mutex);
    windows.push_back(std::move(window));
  }
  return done;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> out;
  for (const auto& w : impl_->windows) out.push_back(w->label);
  return out;
}

Status<> GtkApp::window_op(std::string_view label, shell::WindowOp op) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    Window* window = impl_->find(label);
    if (!window) return not_found(label);
    GtkWindow* w = GTK_WINDOW(window->window);
    switch (op) {
      case shell::WindowOp::show: gtk_widget_show(window->window); break;
      case shell::WindowOp::hide: gtk_widget_hide(window->window); break;
      case shell::WindowOp::minimize: gtk_window_iconify(w); break;
      case shell::WindowOp::unminimize: gtk_window_deiconify(w); break;
      case shell::WindowOp::focus: gtk_window_present(w); break;
      case shell::WindowOp::center: {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return fail("no primary monitor");
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        break;
      }
      case shell::WindowOp::start_dragging: {
        if (is_layer_window(w)) return fail("window \"" + window->label + "\" is a layer surface, which the pointer cannot move");
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer to drag the window with");
        // A move begun once the button is up (a click whose press arrived late) would wait for
        // a release that already happened: the window manager would hold the pointer and the
        // keyboard until the next click, and keys typed meanwhile would reach no window.
        GdkModifierType buttons = GdkModifierType(0);
        gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
        if (!(buttons & GDK_BUTTON1_MASK)) return fail("the pointer's button is up: a click does not move a window");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Without a window manager the move itself cannot be watched: the log line is how a
        // test sees that a press reached it.
        orvak::log::debug(kLogTarget, "Window {} starts a move drag", window->label);
        gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        break;
      }
    }
    return done;
  });
}

Status<> GtkApp::set_window_theme(std::string_view label, shell::WindowTheme theme) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    Window* window = impl_->find(label);
    if (!window) return not_found(label);
    if (!gtk_widget_get_window(window->window)) return fail("window \"" + std::string(label) + "\" is not realized");
    window->theme = theme;
    impl_->apply_theme(*window);
    return done;
  });
}

Status<> GtkApp::set_window_title(std::string_view label, std::string_view title) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    Window* window = impl_->find(label);
    if (!window) return not_found(label);
    gtk_window_set_title(GTK_WINDOW(window->window), std::string(title).c_str());
    return done;
  });
}

void GtkApp::set_window_event_handler(WindowEventHandler handler) {
  impl_->call([&] { impl_->window_events = std::move(handler); });
}

int GtkApp::run(std::function<void()> setup) {
  // Queued, so that `setup` runs inside the loop: running it directly would run it before
  // the loop starts, where a quit from it would be lost.
  {
    std::lock_guard lock(impl_->calls_mutex);
    impl_->closing = false;  // a shell may run its loop again after a quit
  }
  impl_->quitting = false;
  impl_->post(std::move(setup));
  g_main_loop_run(impl_->loop);
  return impl_->exit_code.load();
}

bool GtkApp::quitting() const { return impl_->quitting.load(); }

void GtkApp::set_session_end_handler(std::function<void(std::string_view cause)> finish,
                                     std::chrono::milliseconds limit) {
  impl_->session_end = std::move(finish);
  impl_->session_end_limit = limit;
}

void GtkApp::quit(int code) {
  impl_->exit_code = code;
  impl_->begin_closing();
  g_main_loop_quit(impl_->loop);
}

bool GtkApp::on_main_thread() const { return impl_->on_main_thread(); }

bool GtkApp::call_on_main(std::function<void()> work) { return impl_->call(work); }

bool GtkApp::system_uses_light_theme() const {
  return impl_->answer(false, [&] {
    // "prefer-light" and "prefer-dark" decide; "default" or no preference leaves it to the
    // theme the "main" window is drawn with.
    if (impl_->interface_settings) {
      gchar* scheme = g_settings_get_string(impl_->interface_settings, "color-scheme");
      std::string value = scheme ? scheme : "";
      g_free(scheme);
      if (value == "prefer-light") return true;
      if (value == "prefer-dark") return false;
    }
    if (!impl_->find("main")) return false;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? lower(theme) : std::string();
    g_free(theme);
    return !prefer_dark && name.find("dark") == std::string::npos;
  });
}

std::optional<Monitor> GtkApp::primary_monitor() const {
  return impl_->answer(std::optional<Monitor>(), []() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale,
                   static_cast<double>(scale)};
  });
}

Status<> GtkApp::set_window_size(std::string_view label, int width, int height) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    // A layer surface keeps its top-left corner, as a window does: its anchors may be others.
    if (auto at = layer_window_rect(GTK_WINDOW(w.window))) return place_layer_window(GTK_WINDOW(w.window), {at->x, at->y, width, height});
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return done;
  });
}

Status<> GtkApp::set_window_position(std::string_view label, int x, int y) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    if (is_layer_window(GTK_WINDOW(w.window))) return place_layer_window(GTK_WINDOW(w.window), {x, y, 0, 0});
    gtk_window_move(GTK_WINDOW(w.window), x, y);
    return done;
  });
}

Status<> GtkApp::set_window_keep_above(std::string_view label, bool on_top) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return done;
  });
}

Status<> GtkApp::show_window_inactive(std::string_view label) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
    // A window that is already shown may lie under others: showing it means seeing it, so it
    // comes to the top too (still without the focus).
    const bool shown = gtk_widget_get_mapped(w.window);
    gtk_widget_show(w.window);
    if (GdkWindow* gdk = gtk_widget_get_window(w.window); shown && gdk) gdk_window_raise(gdk);
    return done;
  });
}

std::optional<std::pair<int, int>> GtkApp::window_inner_size(std::string_view label) const {
  return read_window<std::pair<int, int>>(*impl_, label, [](Window& w) -> std::optional<std::pair<int, int>> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return std::make_pair(width, height);
  });
}

std::optional<int> GtkApp::window_scale(std::string_view label) const {
  return read_window<int>(*impl_, label, [](Window& w) -> std::optional<int> {
    return gtk_widget_get_scale_factor(w.window);
  });
}

std::optional<WorkArea> GtkApp::primary_work_area() const {
  return impl_->answer(std::optional<WorkArea>(), []() -> std::optional<WorkArea> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return work_area(monitor);
  });
}

unsigned long GtkApp::x_window_id(std::string_view label) const {
  return read_window<unsigned long>(*impl_, label, [](Window& w) -> std::optional<unsigned long> {
           GdkWindow* gdk = gtk_widget_get_window(w.window);
           return gdk ? x11_window_id(gdk) : 0;
         })
      .value_or(0);
}

Status<> GtkApp::disable_browser_accelerator_keys(std::string_view label) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (!settings) return fail("the web view has no settings");
    // No caret browsing (F7 would otherwise turn it on). The keys a browser binds to find,
    // reload, print and zoom have no action in a WebKitGTK view, so they reach the page as
    // plain key events, for its own shortcuts; swallowing them here would hide them from it.
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    return done;
  });
}

Status<> GtkApp::create_tray(const std::filesystem::path& icon, const std::string& tooltip,
                             std::function<void()> activate) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    if (!image) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("cannot load the tray icon " + icon.string() + ": " + text);
    }
    g_object_unref(image);
    impl_->tray = app_indicator_new("co.kalvorend.orvak", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl_->tray) return fail("the tray icon could not be created");
    app_indicator_set_title(impl_->tray, tooltip.c_str());
    app_indicator_set_status(impl_->tray, APP_INDICATOR_STATUS_ACTIVE);
    // Indicators hand clicks on the icon to their menu, so activation comes through the
    // menu's own entries; the handler is kept for shells that report it.
    impl_->tray_activate = std::move(activate);
    return done;
  });
}

Status<> GtkApp::set_tray_icon(const std::filesystem::path& icon) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    if (!impl_->tray) return fail("there is no tray icon");
    app_indicator_set_icon_full(impl_->tray, icon.c_str(), "Orvak");
    return done;
  });
}

Status<> GtkApp::set_tray_visible(bool visible) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    if (!impl_->tray) return fail("there is no tray icon");
    app_indicator_set_status(impl_->tray, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return done;
  });
}

Status<> GtkApp::set_tray_title(const std::string& title) {
  return impl_->answer(shutting_down(), [&]() -> Status<> {
    if (!impl_->tray) return fail("there is no tray icon");
    app_indicator_set_title(impl_->tray, title.c_str());
    return done;
  });
}

namespace {

// "Ctrl+Q" as GTK writes it ("<Control>q").
void set_accelerator(GtkWidget* entry, const std::string& text) {
  std::string gtk;
  std::string_view rest = text;
  for (auto plus = rest.find('+'); plus != std::string_view::npos && plus + 1 < rest.size(); plus = rest.find('+')) {
    std::string_view mod = rest.substr(0, plus);
    gtk += mod == "Ctrl" ? "<Control>" : mod == "Shift" ? "<Shift>" : mod == "Alt" ? "<Alt>" : "";
    rest.remove_prefix(plus + 1);
  }
  gtk += lower(std::string(rest));
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk.c_str(), &key, &mods);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
  if (key && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

void fill_tray_menu(GtkWidget* menu, const std::vector<TrayMenuItem>& items, GtkApp::Impl* impl) {
  using Kind = TrayMenuItem::Kind;
  for (const auto& item : items) {
    GtkWidget* entry = nullptr;
    switch (item.kind) {
      case Kind::separator:
        entry = gtk_separator_menu_item_new();
        break;
      case Kind::check:
        entry = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
        g_object_set_data(G_OBJECT(entry), "orvak-checked", item.checked ? entry : nullptr);
        break;
      case Kind::submenu: {
        entry = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill_tray_menu(sub, item.children, impl);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), sub);
        break;
      }
      case Kind::item:
        entry = gtk_menu_item_new_with_label(item.label.c_str());
        break;
    }
    gtk_widget_set_sensitive(entry, item.enabled);
    if (!item.accelerator.empty()) set_accelerator(entry, item.accelerator);
    if (!item.id.empty()) {
      // Connected after the check state is set, so building the menu reports no click.
      g_object_set_data(G_OBJECT(entry), "orvak-impl", impl);
      g_object_set_data_full(G_OBJECT(entry), "orvak-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), entry);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
}

}  // namespace

void GtkApp::set_tray_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_choice) {
  impl_->call([&] {
    if (!impl_->tray) return;
    impl_->tray_choice = std::move(on_choice);
    GtkWidget* menu = gtk_menu_new();
    fill_tray_menu(menu, items, impl_.get());
    gtk_widget_show_all(menu);
    if (impl_->tray_menu) unlink_tray_menu(impl_->tray_menu);
    app_indicator_set_menu(impl_->tray, GTK_MENU(menu));
    impl_->tray_menu = menu;
  });
}

bool GtkApp::has_tray() const {
  return impl_->answer(false, [&] { return impl_->tray != nullptr; });
}

bool GtkApp::tray_watcher_present() const {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void GtkApp::request_close(std::string_view label) {
  impl_->call([&] {
    if (Window* window = impl_->find(label)) gtk_window_close(GTK_WINDOW(window->window));
  });
}

bool GtkApp::window_visible(std::string_view label) const {
  return read_window<bool>(*impl_, label, [](Window& w) -> std::optional<bool> {
           return gtk_widget_get_visible(w.window);
         })
      .value_or(false);
}

Result<std::vector<shell::MonitorInfo>> GtkApp::monitors() const {
  using Out = Result<std::vector<shell::MonitorInfo>>;
  return impl_->answer(Out(fail("the shell is shutting down")), []() -> Out {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("there is no display");
    std::vector<shell::MonitorInfo> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(monitor));
    return out;
  });
}

std::optional<shell::MonitorInfo> GtkApp::primary_monitor_info() const {
  return impl_->answer(std::optional<shell::MonitorInfo>(), []() -> std::optional<shell::MonitorInfo> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // An X server that names no primary output (Xvfb): its first monitor serves.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  });
}

std::optional<shell::MonitorInfo> GtkApp::window_monitor(std::string_view label) const {
  return read_window<shell::MonitorInfo>(*impl_, label, [](Window& w) -> std::optional<shell::MonitorInfo> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  });
}

Result<shell::WindowRect> GtkApp::window_outer_rect(std::string_view label) const {
  using Out = Result<shell::WindowRect>;
  return impl_->answer(Out(fail("the shell is shutting down")), [&]() -> Out {
    Window* window = impl_->find(label);
    if (!window) return not_found(label);
    GdkWindow* gdk = gtk_widget_get_window(window->window);
    if (!gdk) return fail("window \"" + std::string(label) + "\" is not realised");
    const int scale = gtk_widget_get_scale_factor(window->window);
    // The compositor does not tell a layer surface where it is: it is where it was put.
    if (auto at = layer_window_rect(GTK_WINDOW(window->window)))
      return shell::WindowRect{at->x * scale, at->y * scale, at->width * scale, at->height * scale};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return shell::WindowRect{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  });
}

Status<> GtkApp::set_window_bounds(std::string_view label, shell::WindowRect bounds) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return fail("window \"" + w.label + "\" is not realised");
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    if (is_layer_window(GTK_WINDOW(w.window)))
      return place_layer_window(GTK_WINDOW(w.window), {bounds.x / scale, bounds.y / scale, std::max(1, bounds.width / scale),
                                                       std::max(1, bounds.height / scale)});
    if (x11_window_id(gdk) == 0) return fail("window \"" + w.label + "\" is not an X11 window");
    // Through GTK, so that its own idea of the window's size stays the one asked for: a
    // size set behind its back is undone at its next layout.
    gtk_window_move(GTK_WINDOW(w.window), bounds.x / scale, bounds.y / scale);
    gtk_window_resize(GTK_WINDOW(w.window), std::max(1, bounds.width / scale), std::max(1, bounds.height / scale));
    return done;
  });
}

Status<> GtkApp::raise_window_topmost(std::string_view label) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_raise(gdk);
    return done;
  });
}

Status<> GtkApp::set_window_logical_size(std::string_view label, int width, int height) {
  return set_window_size(label, width, height);
}

Status<> GtkApp::set_window_logical_position(std::string_view label, int x, int y) {
  return set_window_position(label, x, y);
}

Status<> GtkApp::show_window_without_focus(std::string_view label) { return show_window_inactive(label); }

Result<bool> GtkApp::window_is_visible(std::string_view label) const {
  using Out = Result<bool>;
  return impl_->answer(Out(fail("the shell is shutting down")), [&]() -> Out {
    Window* window = impl_->find(label);
    if (!window) return not_found(label);
    return static_cast<bool>(gtk_widget_get_visible(window->window));
  });
}

Status<> GtkApp::listen_window(std::string_view label, shell::WindowListener listener) {
  return change_window(*impl_, label, [&](Window& w) -> Status<> {
    w.listeners.push_back(std::move(listener));
    return done;
  });
}

bool GtkApp::is_main_thread() const { return impl_->on_main_thread(); }

}  // namespace orvak::desktop_shell
