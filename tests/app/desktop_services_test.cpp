// The window mode's shell services on the real GTK shell under Xvfb: every service is
// registered, the theme setting reaches the main window's frame and the pages, and the
// dictation card's window appears at the bottom centre without taking the focus and goes away
// again, driven from another thread as the dictation pipeline drives it, also while the main
// thread is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/assets.h"
#include "app/card_host.h"
#include "app/desktop_services.h"
#include "app/dispatch/table.h"
#include "app/main_window.h"
#include "async_runtime/async_runtime.h"
#include "shell_services/opener.h"
#include "desktop_shell/gtk_app.h"
#include "dictation_card/dictation_card.h"
#include "shell_services/clipboard.h"
#include "shell_services/dialogs.h"
#include "shell_services/file_system.h"
#include "shell_services/opener.h"
#include "shell_services/os_info.h"
#include "shell_services/process.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/settings_commands.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_property.h"
#include "tests/support/wait.h"

// X headers last: their macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace orvak;
using orvak::desktop_shell::GtkApp;
using orvak::test::TempDir;
using orvak::test::wait_until;

namespace {

struct XWindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  bool takes_input = true;
};

std::optional<XWindowState> x_state(unsigned long xid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  XWindowAttributes attrs;
  std::optional<XWindowState> out;
  if (XGetWindowAttributes(d, xid, &attrs)) {
    XWindowState s;
    ::Window child = 0;
    XTranslateCoordinates(d, xid, attrs.root, 0, 0, &s.x, &s.y, &child);
    s.width = attrs.width;
    s.height = attrs.height;
    s.mapped = attrs.map_state == IsViewable;
    if (XWMHints* hints = XGetWMHints(d, xid)) {
      s.takes_input = !(hints->flags & InputHint) || hints->input;
      XFree(hints);
    }
    out = s;
  }
  XCloseDisplay(d);
  return out;
}

std::optional<std::string> theme_variant(unsigned long xid) {
  return orvak::test::x11_window_property(xid, "_GTK_THEME_VARIANT");
}

// Runs `body` on a worker thread while the GTK loop runs; the loop ends when it returns.
int run_with_worker(GtkApp& app, std::function<void()> setup, std::function<void()> body) {
  std::thread worker;
  int code = app.run([&] {
    setup();
    worker = std::thread([&] {
      body();
      app.quit(0);
    });
  });
  worker.join();
  return code;
}

}  // namespace

TEST(DesktopServices, EveryServiceIsRegisteredAndTheThemeReachesTheFrame) {
  TempDir dir;
  orvak::test::ScopedEnv config_home(orvak::test::EnvOverrides{{"XDG_CONFIG_HOME", (dir / "config").string()}});
  auto created = GtkApp::create(dir / "data", {{"/index.html", {"text/html", "<p>main</p>"}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  app::register_shell_services(*app, dir / "bin/orvak");
  app::dispatch::install_command_table(*app);  // as run installs it after the shell services
  EXPECT_TRUE(app->try_state<async_runtime::AsyncRuntime>());
  EXPECT_TRUE(app->try_state<shell_services::DialogService>());
  EXPECT_TRUE(app->try_state<shell_services::FileSystemService>());
  EXPECT_TRUE(app->try_state<shell_services::ProcessService>());
  EXPECT_TRUE(app->try_state<shell_services::OsInfo>());
  EXPECT_TRUE(app->try_state<shell_services::ClipboardService>());
  EXPECT_TRUE(app->try_state<shell_services::Opener>());
  EXPECT_TRUE(app->try_state<shortcut::GlobalShortcutService>());
  EXPECT_TRUE(app->try_state<dictation_card::CardWindowHost>());
  EXPECT_TRUE(app->try_state<shortcut::SettingsFollowUps>());
  auto info = app->invoke_command("shell_os_info", "null");
  EXPECT_TRUE(info.ok) << info.json;
  // Only the six windows' pages may call commands at all, the shell's own ones included.
  auto intruder = app->invoke_command("shell_os_info", "null", "intruder");
  EXPECT_EQ(intruder.json, R"("The window \"intruder\" may not call commands")");
  EXPECT_FALSE(app->invoke_command("get_app_settings", "null", "settings").ok);
  for (auto label : app::kPermittedWindows) EXPECT_TRUE(app->invoke_command("shell_app_version", "null", std::string(label)).ok) << label;
  // Pages may read the data folder, nothing else.
  auto outside = app->invoke_command("shell_fs_exists", nlohmann::json{{"path", "/etc/passwd"}}.dump());
  EXPECT_FALSE(outside.ok);
  // The command table answers beside them (this argument is refused before any service is asked).
  auto timeout = app->invoke_command("set_model_unload_timeout", "{}");
  EXPECT_EQ(timeout.json,
            R"("invalid args `timeout` for command `set_model_unload_timeout`: command set_model_unload_timeout missing required key timeout")");

  std::mutex mu;
  std::vector<std::string> themes;
  app->listen("theme-changed", [&](const std::string& payload) {
    std::lock_guard lock(mu);
    themes.push_back(nlohmann::json::parse(payload).get<std::string>());
  });
  unsigned long xid = 0;
  std::optional<std::string> dark, light;
  int code = run_with_worker(
      *app,
      [&] {
        ASSERT_TRUE(app->create_window(app::main_window_config(false)));
        xid = app->x_window_id(app::kMainWindowLabel);
      },
      [&] {
        // The settings command runs on a command thread, as a page's call does.
        auto changed = app->invoke_command("change_theme_setting", R"({"theme":"dark"})");
        ASSERT_TRUE(changed.ok) << changed.json;
        wait_until([&] { return theme_variant(xid) == std::optional<std::string>("dark"); }, std::chrono::seconds(60));
        dark = theme_variant(xid);
        ASSERT_TRUE(shortcut::change_theme_setting(*app, "light"));
        wait_until([&] { return !theme_variant(xid); }, std::chrono::seconds(60));
        light = theme_variant(xid);
      });
  app::release_shell_services(*app);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(dark, "dark");
  EXPECT_EQ(light, std::nullopt);
  EXPECT_EQ(themes, (std::vector<std::string>{"dark", "light"}));
}

TEST(DesktopServices, DictationCardWindowAtTheBottomCentreWithoutFocus) {
  TempDir dir;
  auto created = GtkApp::create(dir / "data", {{"/src/notetaker/card.html", {"text/html", "<p>card</p>"}}}, {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  app->manage_once<dictation_card::CardWindowHost>(app::make_gtk_card_host(*app));

  std::optional<XWindowState> shown, closed;
  std::optional<desktop_shell::WorkArea> area;
  std::atomic<unsigned long> xid{0};
  int code = run_with_worker(
      *app, [] {},
      [&] {
        // The shell answers these from this thread, however long its main thread takes: here
        // it is busy for longer than a caller's fixed limit would have allowed (a loaded
        // machine building the first web view takes as long).
        area = app->primary_work_area();
        app->run_on_main_thread([] { std::this_thread::sleep_for(std::chrono::seconds(6)); });
        dictation_card::show_dictation_card(*app, "hello there");
        xid = app->x_window_id(dictation_card::kCardLabel);
        if (!xid || !area) return;
        const int want_x = static_cast<int>(area->x + (area->width - dictation_card::kCardWidth) / 2 + 0.5);
        const int want_y = static_cast<int>(area->y + area->height - dictation_card::kCardHeight + 0.5);
        // A bound for a broken build only: the window shows once the main loop got to it.
        wait_until(
            [&] {
              auto s = x_state(xid);
              return s && s->mapped && s->x == want_x && s->y == want_y;
            },
            std::chrono::seconds(60));
        shown = x_state(xid);
        dictation_card::dictation_card_close(*app);
        wait_until(
            [&] {
              auto s = x_state(xid);
              return s && !s->mapped;
            },
            std::chrono::seconds(60));
        closed = x_state(xid);
      });
  ASSERT_EQ(code, 0);
  ASSERT_NE(xid.load(), 0u) << "the card window was not created";
  ASSERT_TRUE(area);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->mapped);
  EXPECT_EQ(shown->x, static_cast<int>(area->x + (area->width - dictation_card::kCardWidth) / 2 + 0.5));
  EXPECT_EQ(shown->y, static_cast<int>(area->y + area->height - dictation_card::kCardHeight + 0.5));
  EXPECT_EQ(shown->width, static_cast<int>(dictation_card::kCardWidth));
  // A floating window can take the focus (the user may click into it) but is not given it
  // when it is mapped: the window manager sees a user time of 0.
  EXPECT_TRUE(shown->takes_input);
  auto user_time = orvak::test::x11_window_property(xid, "_NET_WM_USER_TIME");
  ASSERT_TRUE(user_time.has_value());
  EXPECT_EQ(*user_time, std::string(user_time->size(), '\0'));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->mapped);
  EXPECT_EQ(dictation_card::dictation_card_text(), "hello there");
}
