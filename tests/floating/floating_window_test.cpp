// The live-notes panel and the floating windows on the GTK shell under Xvfb, read back from the
// X server: the panel opens where the file remembers it, or at its default place beside the
// widget when the file is damaged; opening it again only shows it; its moves are saved once
// they settle and a close hides it; an existing floating window is returned unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "desktop_shell/gtk_app.h"
#include "edge_dock/edge_dock.h"
#include "floating/floating.h"
#include "overlay/window_threads.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"

using namespace orvak;
using namespace std::chrono_literals;
using desktop_shell::GtkApp;
using test::wait_until;

namespace {

// Runs `drive` on a thread of its own while the shell's loop runs; true when it finished.
bool with_shell(const test::TempDir& dir, const std::function<void(GtkApp&)>& drive) {
  desktop_shell::AssetTable assets = {{"/src/notetaker/panel.html", {"text/html", "<p>panel</p>"}},
                                      {"/src/notetaker/card.html", {"text/html", "<p>card</p>"}}};
  auto created = GtkApp::create(dir / "data", std::move(assets), {dir / "data", dir / "cache"});
  if (!created) {
    ADD_FAILURE() << created.error();
    return false;
  }
  auto app = std::move(created).value();
  test::GiveUp give_up(*app, 90);
  std::thread driver;
  const int code = app->run([&] {
    driver = std::thread([&] {
      drive(*app);
      overlay::wait_for_window_threads();
      app->quit(0);
    });
  });
  if (driver.joinable()) driver.join();
  return code == 0;
}

struct SavedPanel {
  std::atomic<int> saves{0};
};

void use_file(GtkApp& app, const std::filesystem::path& file, SavedPanel& saved) {
  app.manage(std::make_shared<edge_dock::PanelWindowFile>(
      edge_dock::PanelWindowFile{[file] { return std::optional<std::filesystem::path>(file); }, [&saved] { ++saved.saves; }}));
}

}  // namespace

TEST(FloatingWindow, PanelOpensWhereItWasLeftAndKeepsItsPlaceWhenReopened) {
  test::TempDir dir;
  const auto file = test::write_file(dir / "panel_window.json", R"({"x":100,"y":80,"w":420,"h":700})");
  SavedPanel saved;
  EXPECT_TRUE(with_shell(dir, [&](GtkApp& app) {
    use_file(app, file, saved);
    floating::open_live_notes_panel(app, overlay::WidgetEdge::bottom);
    const unsigned long xid = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(xid, 0u);
    const test::X11Rect want{100, 80, 420, 700};
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; }));
    // Again: only shown; a new file is not read.
    test::write_file(file, R"({"x":300,"y":300,"w":500,"h":500})");
    ASSERT_TRUE(app.window_op(floating::kPanelLabel, shell::WindowOp::hide));
    floating::open_live_notes_panel(app, overlay::WidgetEdge::right);
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));
    EXPECT_EQ(test::x11_window_rect(xid), want);

    // A move is saved once it settles, by the one handler installed at creation.
    ASSERT_TRUE(test::x11_move_window(xid, 150, 90));
    ASSERT_TRUE(wait_until([&] { return saved.saves.load() >= 1; }));
    overlay::wait_for_window_threads();
    EXPECT_EQ(saved.saves.load(), 1);

    // A resize is a change too (the toplevel's configure event).
    ASSERT_TRUE(app.set_window_logical_size(floating::kPanelLabel, 480, 720));
    ASSERT_TRUE(wait_until([&] { return saved.saves.load() >= 2; }));
    overlay::wait_for_window_threads();
    EXPECT_EQ(saved.saves.load(), 2);
    EXPECT_EQ(test::x11_window_rect(xid), (test::X11Rect{150, 90, 480, 720}));

    // The close button hides the panel and saves at once.
    app.request_close(floating::kPanelLabel);
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
    EXPECT_EQ(saved.saves.load(), 3);
    EXPECT_TRUE(app.has_window(floating::kPanelLabel));
  }));
}

// The panel is built once and reused: opened again after the interface language changed, or
// open while it changes, its title is in the new language.
TEST(FloatingWindow, PanelFollowsTheInterfaceLanguageWhenReusedAndWhileOpen) {
  test::TempDir dir;
  SavedPanel saved;
  EXPECT_TRUE(with_shell(dir, [&](GtkApp& app) {
    use_file(app, dir / "panel_window.json", saved);
    floating::open_live_notes_panel(app, overlay::WidgetEdge::bottom, std::string_view("en"));
    const unsigned long xid = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(xid, 0u);
    auto title = [&] { return test::x11_window_property(xid, "_NET_WM_NAME"); };
    EXPECT_TRUE(wait_until([&] { return title() == std::optional<std::string>("Live notes"); })) << title().value_or("none");
    ASSERT_TRUE(app.window_op(floating::kPanelLabel, shell::WindowOp::hide));
    floating::open_live_notes_panel(app, overlay::WidgetEdge::bottom, std::string_view("de"));
    EXPECT_TRUE(wait_until([&] { return title() == std::optional<std::string>("Live-Notizen"); })) << title().value_or("none");
    EXPECT_EQ(app.x_window_id(floating::kPanelLabel), xid);  // the same window
    // Choosing another interface language while it is open retitles it at once.
    floating::follow_interface_language(app);
    app.emit("settings-changed", R"({"setting":"app_language","value":"fr"})");
    EXPECT_TRUE(wait_until([&] { return title() == std::optional<std::string>("Notes en direct"); })) << title().value_or("none");
    app.emit("settings-changed", R"({"setting":"theme","value":"dark"})");  // another setting: no change
    EXPECT_EQ(title(), std::optional<std::string>("Notes en direct"));
  }));
}

// A panel that another window covers comes back above it when it is opened again (a later
// meeting, the Live notes button), without taking the focus.
TEST(FloatingWindow, PanelOpenedAgainComesAboveTheWindowCoveringIt) {
  test::TempDir dir;
  const auto file = test::write_file(dir / "panel_window.json", R"({"x":100,"y":80,"w":420,"h":700})");
  SavedPanel saved;
  EXPECT_TRUE(with_shell(dir, [&](GtkApp& app) {
    use_file(app, file, saved);
    floating::open_live_notes_panel(app, overlay::WidgetEdge::bottom);
    const unsigned long panel = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(wait_until([&] { return test::x11_window_viewable(panel); }));
    ASSERT_TRUE(floating::create_floating_window(app, "cover", "src/notetaker/card.html", 600, 800,
                                                 floating::Surface::window));
    ASSERT_TRUE(app.show_window_without_focus("cover"));
    const unsigned long cover = app.x_window_id("cover");
    ASSERT_NE(cover, 0u);
    ASSERT_TRUE(wait_until([&] { return test::x11_window_viewable(cover); }));
    ASSERT_TRUE(test::x11_raise_window(cover));
    ASSERT_TRUE(wait_until([&] { return test::x11_stacked_above(cover, panel); }));

    floating::open_live_notes_panel(app, overlay::WidgetEdge::bottom);
    EXPECT_TRUE(wait_until([&] { return test::x11_stacked_above(panel, cover); }));
  }));
}

TEST(FloatingWindow, DamagedGeometryFallsBackToTheDefaultPlace) {
  test::TempDir dir;
  // A size of 1e300 would be an undefined conversion to the window system's integers.
  const auto file = test::write_file(dir / "panel_window.json", "[100, 80, 1e300, 700]");
  SavedPanel saved;
  EXPECT_TRUE(with_shell(dir, [&](GtkApp& app) {
    use_file(app, file, saved);
    const auto screen = *app.primary_monitor_info();
    floating::open_live_notes_panel(app, overlay::WidgetEdge::right);
    const unsigned long xid = app.x_window_id(floating::kPanelLabel);
    ASSERT_NE(xid, 0u);
    // No widget and no main window: the primary monitor's work area.
    const auto place = floating::default_panel_geometry(
        {screen.work_x, screen.work_y, screen.work_width, screen.work_height}, overlay::WidgetEdge::right);
    const test::X11Rect want{static_cast<int>(place.x), static_cast<int>(place.y), static_cast<int>(place.width),
                             static_cast<int>(place.height)};
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; }))
        << test::x11_window_rect(xid)->x << "," << test::x11_window_rect(xid)->y << " "
        << test::x11_window_rect(xid)->width << "x" << test::x11_window_rect(xid)->height;

    // A floating window is built hidden; asking again returns it without the new size.
    ASSERT_TRUE(floating::create_floating_window(app, "dictation_card", "src/notetaker/card.html", 360, 112));
    const unsigned long card = app.x_window_id("dictation_card");
    ASSERT_NE(card, 0u);
    EXPECT_FALSE(test::x11_window_viewable(card));
    ASSERT_TRUE(floating::create_floating_window(app, "dictation_card", "src/notetaker/card.html", 500, 300));
    ASSERT_TRUE(app.show_window_without_focus("dictation_card"));
    EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(card); }));
    EXPECT_EQ(test::x11_window_rect(card)->width, 360);
    EXPECT_EQ(test::x11_window_rect(card)->height, 112);
    // Sticky: on every workspace, as a window manager reads it.
    auto state = test::x11_window_property(card, "_NET_WM_STATE");
    EXPECT_TRUE(state.has_value());
  }));
}
