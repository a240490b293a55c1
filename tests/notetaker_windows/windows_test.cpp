// The notetaker's windows on the GTK shell under Xvfb, with the command table installed as
// start-up installs it; geometry and map state are read back from the X server: the popup at
// its corner and closed by its command, the widget on its edge and snapping after a drag, the
// panel opened, hidden and reopened at its saved geometry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/notetaker_port.h"
#include "desktop_shell/gtk_app.h"
#include "floating/floating.h"
#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "overlay/window_threads.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/command_table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"

using namespace orvak;
using namespace std::chrono_literals;
using desktop_shell::GtkApp;
using notetaker::Notetaker;
using test::wait_until;
namespace ntw = notetaker::windows;
namespace nts = notetaker::settings;
using nts::WidgetPosition;

namespace {

// Runs `drive` on a thread of its own while the shell's loop runs, with the notetaker and its
// windows registered and the command table installed; true when it finished.
bool with_notetaker(const test::TempDir& dir, const std::function<void(GtkApp&, Notetaker&)>& drive) {
  desktop_shell::AssetTable assets = {{"/src/notetaker/panel.html", {"text/html", "<p>panel</p>"}},
                                      {"/src/notetaker/popup.html", {"text/html", "<p>popup</p>"}},
                                      {"/src/notetaker/widget.html", {"text/html", "<p>widget</p>"}}};
  auto created = GtkApp::create(dir / "data", std::move(assets), {dir / "data", dir / "cache"});
  if (!created) {
    ADD_FAILURE() << created.error();
    return false;
  }
  auto app = std::move(created).value();
  auto notetaker = Notetaker::create(*app, dir / "data");
  if (!notetaker) {
    ADD_FAILURE() << notetaker.error();
    return false;
  }
  app->manage_once(*notetaker);
  app->manage_once<ntw::WindowPort>(app::make_gtk_notetaker_window_port(*app));
  ntw::register_notetaker_windows(*app, *notetaker);
  test::install_command_table(*app);
  test::GiveUp give_up(*app, 90);
  std::thread driver;
  const int code = app->run([&] {
    driver = std::thread([&] {
      drive(*app, **notetaker);
      overlay::wait_for_window_threads();
      app->quit(0);
    });
  });
  if (driver.joinable()) driver.join();
  return code == 0;
}

std::string rect_text(unsigned long xid) {
  auto r = test::x11_window_rect(xid);
  if (!r) return "none";
  std::ostringstream out;
  out << r->x << "," << r->y << " " << r->width << "x" << r->height;
  return out.str();
}

overlay::LogicalRect primary_area(GtkApp& app) {
  const auto m = *app.primary_monitor_info();
  return {m.work_x / m.scale, m.work_y / m.scale, m.work_width / m.scale, m.work_height / m.scale};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NotetakerWindows, PopupMapsAtTheCornerAndItsCommandClosesIt) {
  test::TempDir dir;
  EXPECT_TRUE(with_notetaker(dir, [](GtkApp& app, Notetaker& n) {
    EXPECT_EQ(app.invoke_command("notetaker_popup_data", "{}").json, "null");
    notetaker::calendar::CalendarEvent event;
    event.id = "standup_20261216T130000Z";
    event.title = "Stand-up";
    ntw::show_notetaker_popup(n, {notetaker::PopupKind::reminder, event, std::nullopt, std::nullopt, std::nullopt});
    const unsigned long xid = app.x_window_id(ntw::kPopupLabel);
    ASSERT_NE(xid, 0u);
    const auto [x, y] = ntw::popup_origin(primary_area(app));
    const test::X11Rect want{static_cast<int>(x), static_cast<int>(y), 420, 64};
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; }))
        << rect_text(xid);

    // A detected call replaces the reminder; the page reads the latest.
    ntw::show_notetaker_popup(n, {notetaker::PopupKind::detected, std::nullopt, "Zoom", std::nullopt, 1234});
    auto data = app.invoke_command("notetaker_popup_data", "{}");
    ASSERT_TRUE(data.ok) << data.json;
    EXPECT_EQ(data.json, R"({"kind":"detected","event":null,"app":"Zoom","title":null,"dismiss_at_ms":1234})");

    auto dismissed = app.invoke_command("notetaker_dismiss_popup", "{}");
    EXPECT_TRUE(dismissed.ok) << dismissed.json;
    EXPECT_EQ(dismissed.json, "null");
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
    EXPECT_EQ(app.invoke_command("notetaker_popup_data", "{}").json, "null");
    EXPECT_TRUE(app.has_window(ntw::kPopupLabel));  // hidden, kept for the next popup

    // Started with nothing recording: no title, closing itself 6 s later.
    ntw::show_started_popup(n, 1'000);
    EXPECT_EQ(app.invoke_command("notetaker_popup_data", "{}").json,
              R"({"kind":"started","event":null,"app":null,"title":null,"dismiss_at_ms":7000})");
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; }));
    ntw::dismiss_popup(n);
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
  }));
}

TEST(NotetakerWindows, WidgetSitsOnItsEdgeAndSnapsAfterADrag) {
  test::TempDir dir;
  EXPECT_TRUE(with_notetaker(dir, [&](GtkApp& app, Notetaker& n) {
    const auto size = notetaker::widget_size(WidgetPosition::bottom, false);
    ASSERT_TRUE(floating::create_floating_window(app, notetaker::kWidgetLabel, notetaker::kWidgetPage, size.width,
                                                 size.height));
    ASSERT_TRUE(app.listen_window(notetaker::kWidgetLabel, ntw::widget_edge_dock_handler(n.shared_from_this())));
    std::atomic<int> changes{0};
    app.listen("notetaker-settings-changed", [&changes](const std::string& payload) {
      if (payload == "null") ++changes;
    });
    const unsigned long xid = app.x_window_id(notetaker::kWidgetLabel);
    ASSERT_NE(xid, 0u);
    const auto area = primary_area(app);
    const notetaker::WidgetArea wa{area.x, area.y, area.width, area.height};
    auto expect_at = [&](WidgetPosition p, double offset) {
      const auto s = notetaker::widget_size(p, n.widget_expanded());
      const auto o = notetaker::widget_origin(wa, p, offset, s);
      const test::X11Rect want{overlay::round_pixels(o.x), overlay::round_pixels(o.y), static_cast<int>(s.width),
                               static_cast<int>(s.height)};
      return wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; });
    };

    // What a settings save does while a meeting records: the spot is stored, then the widget
    // placed there. The moves this makes find the widget where the settings say: no save.
    auto set_spot = [&](WidgetPosition p, double offset) {
      auto s = n.settings();
      s.widget_position = p;
      s.widget_offset = offset;
      ASSERT_TRUE(n.save_settings(s));
      notetaker::place_widget_window(app, p, offset, false);
    };
    set_spot(WidgetPosition::bottom, 0.5);
    ASSERT_TRUE(app.show_window_without_focus(notetaker::kWidgetLabel));
    EXPECT_TRUE(expect_at(WidgetPosition::bottom, 0.5)) << rect_text(xid);

    // Another spot in the settings: placed there, the vertical size on a vertical edge.
    set_spot(WidgetPosition::left, 0.25);
    EXPECT_TRUE(expect_at(WidgetPosition::left, 0.25)) << rect_text(xid);
    overlay::wait_for_window_threads();
    EXPECT_EQ(changes.load(), 0);

    // A drag near the right edge, a third of the way down: snapped there once it settles, the
    // spot saved and announced once.
    const int drop_x = static_cast<int>(area.x + area.width) - 60, drop_y = static_cast<int>(area.y + area.height / 3);
    ASSERT_TRUE(test::x11_move_window(xid, drop_x - 10, drop_y - 10));
    ASSERT_TRUE(test::x11_move_window(xid, drop_x, drop_y));
    const auto want = ntw::nearest_widget_edge(wa, drop_x, drop_y, 26, 76, false);
    EXPECT_EQ(want.position, WidgetPosition::right);
    EXPECT_TRUE(wait_until([&] { return changes.load() == 1; }));
    overlay::wait_for_window_threads();
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(n.settings().widget_position, WidgetPosition::right);
    EXPECT_TRUE(expect_at(WidgetPosition::right, want.offset)) << rect_text(xid);
    const auto on_disk = nts::read_settings_file(n.data_dir());
    EXPECT_EQ(on_disk.widget_position, WidgetPosition::right);
    EXPECT_NEAR(on_disk.widget_offset, want.offset, 1e-9);
    // The snap's own move reaches the handler too, when the X server reports it: that saver
    // finds the widget in place and neither saves nor announces anything.
    const auto& moved = n.widget_moved_at();
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(moved->mutex);
      return !moved->moved_at.has_value();
    }));
    overlay::wait_for_window_threads();
    EXPECT_EQ(changes.load(), 1);

    // Expanding while nothing records changes only the flag.
    auto expanded = app.invoke_command("notetaker_widget_expand", R"({"expanded":true})");
    EXPECT_TRUE(expanded.ok) << expanded.json;
    EXPECT_TRUE(n.widget_expanded());
    EXPECT_EQ(test::x11_window_rect(xid)->height, 76);
    EXPECT_FALSE(app.invoke_command("notetaker_widget_expand", "{}").ok);
  }));
}

TEST(NotetakerWindows, PanelOpensHidesAndReopensAtItsSavedGeometry) {
  test::TempDir dir;
  EXPECT_TRUE(with_notetaker(dir, [&](GtkApp& app, Notetaker& n) {
    const auto file = n.data_dir() / ntw::kPanelFileName;
    EXPECT_EQ(ntw::panel_window_path(app), file);
    auto shown = app.invoke_command("notetaker_show_panel", "{}");
    ASSERT_TRUE(shown.ok) << shown.json;
    const unsigned long xid = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(xid, 0u);
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));

    // A move is remembered once it settles, in logical pixels, readable only by the user.
    ASSERT_TRUE(test::x11_move_window(xid, 120, 70));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); }));
    overlay::wait_for_window_threads();
    const auto rect = *test::x11_window_rect(xid);
    const double scale = app.window_monitor(floating::kPanelLabel)->scale;
    auto saved = nlohmann::json::parse(read_text(file));
    EXPECT_EQ(saved["x"].get<double>(), 120 / scale);
    EXPECT_EQ(saved["y"].get<double>(), 70 / scale);
    EXPECT_EQ(saved["w"].get<double>(), rect.width / scale);
    EXPECT_EQ(saved["h"].get<double>(), rect.height / scale);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = read_text(file);

    // Toggled on a visible panel: hidden, the file untouched; toggled again: shown where it was.
    ASSERT_TRUE(app.invoke_command("notetaker_toggle_panel", "{}").ok);
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
    EXPECT_EQ(read_text(file), text);
    ASSERT_TRUE(app.invoke_command("notetaker_toggle_panel", "{}").ok);
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));
    EXPECT_EQ(test::x11_window_rect(xid), rect);

    ASSERT_TRUE(app.invoke_command("notetaker_hide_panel", "{}").ok);
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
    ASSERT_TRUE(app.invoke_command("notetaker_show_panel", "{}").ok);
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));
    EXPECT_EQ(test::x11_window_rect(xid), rect);
    EXPECT_EQ(read_text(file), text);
  }));
}

// Under a reparenting window manager the frame and the content differ: the panel's file holds
// the frame's position and the content's size, as the GTK port reads them from the X server.
TEST(NotetakerWindows, ThePanelRemembersItsFramesPositionAndItsContentsSize) {
  test::TempDir dir;
  EXPECT_TRUE(with_notetaker(dir, [&](GtkApp& app, Notetaker& n) {
    ASSERT_TRUE(app.invoke_command("notetaker_show_panel", "{}").ok);
    const unsigned long xid = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));
    overlay::wait_for_window_threads();  // the panel's own save after it was placed
    const auto content = *test::x11_window_rect(xid);
    const test::X11Rect outer{310, 205, content.width + 12, content.height + 40};
    test::X11Frame frame(xid, outer, 6, 34);
    ASSERT_TRUE(frame.ok());

    auto port = ntw::window_port(app);
    auto port_outer = [&] {
      auto r = port->outer_rect(floating::kPanelLabel);
      return r ? test::X11Rect{r->x, r->y, r->width, r->height} : test::X11Rect{};
    };
    EXPECT_TRUE(wait_until([&] { return port_outer() == outer; })) << rect_text(xid);
    EXPECT_EQ(port->inner_size(floating::kPanelLabel),
              (std::pair<double, double>{static_cast<double>(content.width), static_cast<double>(content.height)}));
    overlay::wait_for_window_threads();
    ntw::remember_panel_window(app, *port);
    const double scale = *port->scale(floating::kPanelLabel);
    EXPECT_EQ(read_text(n.data_dir() / ntw::kPanelFileName),
              ntw::panel_frame_json(outer.x / scale, outer.y / scale, content.width / scale, content.height / scale));
  }));
}

}  // namespace
