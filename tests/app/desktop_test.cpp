// The desktop application as a user meets it under Xvfb: its main window shown or kept
// hidden at start (hidden only where a tray host can show the icon), its page calling a
// command, closing hides it where the tray leads back and minimises it where no tray host
// is, a second launch shows it again; a dictation started by the shortcut
// shows the recording overlay and hides it after; a tray icon that cannot be loaded ends
// start-up; the headless mode needs no display.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "commands/models/selection.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"
#include "tests/support/xtest_keys.h"

// X headers last: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>

namespace fs = std::filesystem;
using orvak::test::ChildProcess;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

using Env = orvak::test::EnvOverrides;

// Chooses the model as the user does, through set_active_model, with the managers built on
// the application's data folder; they are gone again when it returns.
void choose_model(orvak::shell::HeadlessApp& app, const std::string& model_id) {
  auto models = orvak::managers::model::ModelManager::create(app);
  ASSERT_TRUE(models.manager) << models.error;
  orvak::managers::transcription::ManagerOptions options;
  options.worker_launch = {orvak::test::orvak_executable(), {}, std::nullopt};
  options.idle_watcher = false;
  auto made = orvak::managers::transcription::TranscriptionManager::create(app, models.manager, std::move(options));
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<orvak::managers::transcription::TranscriptionManager> transcription = std::move(*made);
  app.manage(models.manager);
  app.manage(transcription);
  auto chosen = orvak::commands::models::set_active_model(app, model_id);
  EXPECT_TRUE(chosen) << chosen.error();
  app.manage<orvak::managers::transcription::TranscriptionManager>(nullptr);
  app.manage<orvak::managers::model::ModelManager>(nullptr);
  auto engine = transcription->supervisor().shared();
  transcription.reset();
  EXPECT_TRUE(wait_until([&] { return engine.use_count() == 1; }, std::chrono::seconds(30)));
  auto s = orvak::settings::get_settings(app);
  EXPECT_EQ(s.selected_model, model_id);
  EXPECT_TRUE(s.onboarding_completed);
}

Env private_env(const TempDir& dir) {
  return orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "info,tilvo_app_lib::shell=debug"}});
}

// The top-level windows of one process, found through the _NET_WM_PID that GTK sets.
class Screen {
public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Window> window_of(pid_t pid, const std::string& title) {
    Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success && data && items == 1 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name && title == name) found = children[i];
        if (name) XFree(name);
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes attrs;
    XSync(display_, False);
    return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
  }
  // What a window manager sends when the user clicks the close button.
  void request_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

private:
  Display* display_;
};

// Owns the StatusNotifierWatcher name on the session bus while it lives, as a desktop's tray
// host does. Start-up only asks whether the name has an owner; the indicator's own calls to
// the watcher go unanswered.
class TrayWatcherName {
public:
  TrayWatcherName() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    owned_ = answer == 1;  // the primary owner
  }
  ~TrayWatcherName() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);  // the bus drops the name with us
    g_object_unref(bus_);
  }
  TrayWatcherName(const TrayWatcherName&) = delete;
  TrayWatcherName& operator=(const TrayWatcherName&) = delete;
  bool owned() const { return owned_; }

private:
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
};

// What windows ask of the window manager: ICCCM sends a window's wish to be iconified to the
// root window (WM_CHANGE_STATE), where every client that selects SubstructureNotify hears it.
// Xvfb has no window manager, so the wish itself is what a test can see.
class RootMessages {
public:
  RootMessages() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~RootMessages() {
    if (display_) XCloseDisplay(display_);
  }
  RootMessages(const RootMessages&) = delete;
  RootMessages& operator=(const RootMessages&) = delete;
  bool ok() const { return display_ != nullptr; }
  // Whether `w` has asked to be iconified, from what has arrived so far.
  bool iconify_asked(Window w) {
    const Atom change = XInternAtom(display_, "WM_CHANGE_STATE", False);
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change && event.xclient.window == w &&
          event.xclient.data.l[0] == IconicState)
        asked_ = true;
    }
    return asked_;
  }

private:
  Display* display_;
  bool asked_ = false;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Desktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X server of scripts/test";
    ASSERT_TRUE(screen.ok());
    env = private_env(dir);
  }
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args, const fs::path& exe = orvak::test::orvak_executable()) {
    return std::make_unique<ChildProcess>(exe, args, env, dir.path());
  }
  // Starts orvak and waits until start-up is complete and the page has called a command.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
    auto p = launch(std::move(args));
    EXPECT_TRUE(wait_until([&] { return p->out().find("answers second launches") != std::string::npos; },
                           std::chrono::seconds(60)))
        << p->out() << p->err();
    EXPECT_TRUE(wait_until([&] { return p->out().find("First command from window main: ") != std::string::npos; },
                           std::chrono::seconds(60)))
        << p->out() << p->err();
    return p;
  }
  Window main_window(const ChildProcess& p) {
    std::optional<Window> w;
    EXPECT_TRUE(wait_until([&] { return (w = screen.window_of(p.pid(), "Orvak")).has_value(); })) << "no main window";
    return w.value_or(0);
  }
  void stop(ChildProcess& p) {
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.out() << p.err();
  }

  TempDir dir;
  Env env;
  Screen screen;
};

}  // namespace

TEST_F(Desktop, WindowShownClosedToHiddenAndShownAgainBySecondLaunch) {
  // A tray host: the tray icon leads back to a hidden window.
  TrayWatcherName watcher;
  ASSERT_TRUE(watcher.owned()) << "the test's session bus has a tray host of its own";
  auto p = start({});
  Window w = main_window(*p);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(wait_until([&] { return screen.viewable(w); }));

  screen.request_close(w);
  EXPECT_TRUE(wait_until([&] { return !screen.viewable(w); })) << "closing must hide the window";
  EXPECT_EQ(p->wait(std::chrono::milliseconds(200)), std::nullopt) << "closing must not end the process";

  auto second = launch({});
  EXPECT_EQ(second->wait(), 0) << second->err();
  EXPECT_TRUE(wait_until([&] { return screen.viewable(w); })) << "a second launch shows the window again";
  EXPECT_EQ(screen.window_of(p->pid(), "Orvak"), w);  // the same window, never rebuilt
  stop(*p);
}

// Without a tray host nothing would lead back to a hidden window: closing asks the desktop to
// minimise it instead (its taskbar or dock shows it), and it stays mapped until the desktop
// does; a second launch still shows it.
TEST_F(Desktop, WithoutATrayHostClosingMinimisesTheWindowInsteadOfHidingIt) {
  RootMessages root;
  ASSERT_TRUE(root.ok());
  auto p = start({});
  Window w = main_window(*p);
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(wait_until([&] { return screen.viewable(w); }));
  EXPECT_FALSE(root.iconify_asked(w));

  screen.request_close(w);
  EXPECT_TRUE(wait_until([&] { return root.iconify_asked(w); }, std::chrono::seconds(30))) << p->out();
  EXPECT_TRUE(screen.viewable(w)) << "closing must not hide the window where no tray leads back to it";
  EXPECT_TRUE(wait_until([&] { return p->out().find("closing the main window minimises it") != std::string::npos; }))
      << p->out();
  EXPECT_EQ(p->wait(std::chrono::milliseconds(200)), std::nullopt) << "closing must not end the process";

  auto second = launch({});
  EXPECT_EQ(second->wait(), 0) << second->err();
  EXPECT_TRUE(screen.viewable(w));
  stop(*p);
}

TEST_F(Desktop, StartHiddenKeepsTheWindowHiddenOnlyWhereTheTrayIconCanShow) {
  const std::string warning = "No StatusNotifierWatcher owns its name on the session bus";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool watcher;
    bool shown;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"--start-hidden with a tray host", {"--start-hidden"}, true, false, 0},
      {"--start-hidden --no-tray", {"--start-hidden", "--no-tray"}, true, true, 0},
      {"--start-hidden without a tray host", {"--start-hidden"}, false, true, 1},
      {"no tray host, not hidden", {}, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TrayWatcherName> watcher;
    if (c.watcher) {
      watcher.emplace();
      ASSERT_TRUE(watcher->owned()) << "the test's session bus has a tray host of its own";
    }
    auto p = start(c.args);
    Window w = main_window(*p);
    ASSERT_NE(w, 0u);
    if (c.shown) EXPECT_TRUE(wait_until([&] { return screen.viewable(w); }));
    else EXPECT_FALSE(screen.viewable(w));  // the page has loaded and called a command: start-up is over
    stop(*p);
    EXPECT_EQ(count_of(p->out(), warning), c.warnings) << p->out();
  }
}

// WebKit keeps its storage and cache in the application's own folders, not in folders named
// after the program.
TEST_F(Desktop, WebViewDataStaysInTheApplicationsFolders) {
  auto p = start({});
  stop(*p);
  for (const char* folder : {"data/orvak", "cache/orvak", "home/.local/share/orvak", "home/.cache/orvak"})
    EXPECT_FALSE(fs::exists(dir / folder)) << folder;
  EXPECT_TRUE(fs::exists(dir / "cache" / "co.kalvorend.orvak"));
}

// The user's way in: the shortcut starts a dictation, the recording overlay appears on the
// screen (as the X server sees the window) and goes away when the dictation is over.
TEST_F(Desktop, ShortcutDictationShowsTheRecordingOverlayAndHidesItAfter) {
  orvak::test::PulseMic mic{48000};
  const fs::path data = dir / "data" / "co.kalvorend.orvak";
  orvak::test::install_synthetic_parakeet(data / "models");
  {
    orvak::shell::HeadlessApp settings_app(data);
    auto s = orvak::settings::get_settings(settings_app);
    s.selected_microphone = mic.source_name();
    s.keyboard_implementation = orvak::settings::KeyboardImplementation::global_shortcut;
    s.vad_backend = orvak::settings::VadBackend::earshot;
    s.overlay_style = orvak::settings::OverlayStyle::minimal;
    s.audio_feedback = false;
    s.mute_while_recording = false;
    orvak::settings::write_settings(settings_app, s);
    // A first run: the user's choice of a model completes the onboarding.
    ASSERT_FALSE(orvak::settings::get_settings(settings_app).onboarding_completed);
    choose_model(settings_app, "parakeet-tdt-0.6b-v2");
  }
  env["ORVAK_LOG"] = "info,tilvo_app_lib::shell=debug,tilvo_app_lib::transcription_coordinator=debug";
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  auto p = start({});
  ASSERT_TRUE(wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }, std::chrono::seconds(60)))
      << "the shortcut was not grabbed\n" << p->out() << p->err();
  std::optional<Window> overlay;
  ASSERT_TRUE(wait_until([&] { return (overlay = screen.window_of(p->pid(), "Recording")).has_value(); }))
      << "no overlay window";
  EXPECT_FALSE(screen.viewable(*overlay));  // created hidden
  auto tap = [&] {
    keys.press(XK_Control_L);
    keys.tap(XK_space);
    keys.release(XK_Control_L);
  };
  tap();  // a short press toggles the dictation on
  EXPECT_TRUE(wait_until([&] { return screen.viewable(*overlay); }, std::chrono::seconds(60)))
      << "the overlay did not appear\n" << p->out() << p->err();
  // The pill in the middle of the bottom edge of the one 1920 x 1080 monitor, 4 pixels up.
  const orvak::test::X11Rect pill{884, 1044, 152, 32};
  EXPECT_TRUE(wait_until([&] { return orvak::test::x11_window_rect(*overlay) == pill; }))
      << "the overlay is at " << orvak::test::x11_window_rect(*overlay).value_or(orvak::test::X11Rect{}).x << ","
      << orvak::test::x11_window_rect(*overlay).value_or(orvak::test::X11Rect{}).y;
  // The coordinator takes a release as final only after a short hold-back; the next tap waits
  // for that, as a user's second tap comes later than this test's would.
  ASSERT_TRUE(wait_until([&] { return p->out().find("recording locked on until the next press") != std::string::npos; },
                         std::chrono::seconds(60)))
      << p->out();
  tap();  // and off again
  EXPECT_TRUE(wait_until([&] { return !screen.viewable(*overlay); }, std::chrono::seconds(60)))
      << "the overlay stayed up\n" << p->out() << p->err();
  EXPECT_EQ(p->out().find("Failed to show the recording overlay"), std::string::npos) << p->out();
  stop(*p);
}

TEST_F(Desktop, MissingTrayIconEndsStartUp) {
  orvak::test::copy_orvak_program(dir / "app");  // no resources beside it
  auto p = launch({}, dir / "app" / "orvak");
  EXPECT_EQ(p->wait(std::chrono::seconds(60)), 1);
  EXPECT_NE(p->err().find("resources/tray_idle"), std::string::npos) << p->err();
  EXPECT_NE(p->err().find("does not exist"), std::string::npos) << p->err();
}

TEST_F(Desktop, HeadlessModeNeedsNoDisplay) {
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  auto p = launch({"--list-devices"});
  EXPECT_EQ(p->wait(), 0);
  EXPECT_NE(p->out().find("murmex-core compute devices:\n"), std::string::npos) << p->err();
  EXPECT_EQ(p->err().find("display"), std::string::npos) << p->err();
  EXPECT_EQ(p->err().find("Gtk"), std::string::npos) << p->err();
}

TEST_F(Desktop, StartUpChoosesTheAcceleratorsAndChecksTheEngineOnce) {
  auto p = start({});
  EXPECT_NE(p->out().find("ORT accelerator set to: "), std::string::npos) << p->out();
  EXPECT_TRUE(wait_until([&] { return p->out().find("murmex-core initialized with 1 compute device(s)") != std::string::npos; },
                         std::chrono::seconds(60)))
      << p->out() << p->err();
  stop(*p);
  EXPECT_EQ(count_of(p->out(), "murmex-core initialized with"), 1u) << p->out();
}

TEST_F(Desktop, EndsCleanlyWhileTheEngineCheckMayStillRun) {
  // A stop right after start-up: the engine check must not outlive what it uses.
  auto p = launch({});
  EXPECT_TRUE(wait_until([&] { return p->out().find("answers second launches") != std::string::npos; },
                         std::chrono::seconds(60)))
      << p->out() << p->err();
  stop(*p);
  EXPECT_EQ(p->err().find("AddressSanitizer"), std::string::npos) << p->err();
}
