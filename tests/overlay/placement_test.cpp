// Where the pill goes: its size by state, edge, monitor scale and text size, its offset along
// the edge (clamped, NaN centred), a work area too narrow for it, and the notetaker widget it
// slides away from; the monitor under the pointer; the desktop's text size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <gio/gio.h>

#include "clipboard/core/input_simulator.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "shell/app_handle.h"
#include "tests/support/monitor_info.h"

using namespace orvak::overlay;
using orvak::settings::OverlayPosition;
using orvak::shell::MonitorInfo;
using orvak::test::whole_monitor;
using orvak::shell::WindowRect;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

PlacementInput input(MonitorInfo m, OverlayPosition p, double offset, std::string_view state = "recording") {
  PlacementInput in;
  in.monitor = m;
  auto [w, h] = overlay_pill_size(state, p);
  in.pill_width = w;
  in.pill_height = h;
  in.position = p;
  in.offset = offset;
  return in;
}

bool same(const WindowRect& a, const WindowRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string text(const WindowRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

}  // namespace

TEST(OverlayPlacement, PillSizeByStateAndEdge) {
  struct Case {
    std::string_view state;
    OverlayPosition position;
    double w, h;
  } cases[] = {
      {"streaming", OverlayPosition::bottom, 344, 112}, {"streaming", OverlayPosition::left, 344, 112},
      {"recording", OverlayPosition::top, 152, 32},     {"transcribing", OverlayPosition::bottom, 152, 32},
      {"processing", OverlayPosition::right, 32, 152},  {"recording", OverlayPosition::left, 32, 152},
  };
  for (const auto& c : cases) {
    auto [w, h] = overlay_pill_size(c.state, c.position);
    EXPECT_EQ(w, c.w) << c.state;
    EXPECT_EQ(h, c.h) << c.state;
  }
}

// Every notice gets the notice's window on every edge, so that its sentence fits (the page's
// notice has that size; the page check measures the texts in every language).
TEST(OverlayPlacement, EveryNoticeGetsTheNoticeWindowOnEveryEdge) {
  const std::vector<std::string_view> notices = {"disk_full", "audio_lost", "nothing_recognized",
                                                 "transcription_failed", "focus_moved", "ai_timeout",
                                                 "ai_provider_error", "ai_invalid_answer", "ai_unreachable",
                                                 "ai_too_long", "ai_failed"};
  for (auto notice : notices) {
    EXPECT_TRUE(is_overlay_notice(notice)) << notice;
    for (auto edge : {OverlayPosition::top, OverlayPosition::bottom, OverlayPosition::left, OverlayPosition::right})
      EXPECT_EQ(overlay_pill_size(notice, edge), (std::pair<double, double>{320, 56})) << notice;
  }
  for (auto state : {"recording", "streaming", "transcribing", "processing"}) EXPECT_FALSE(is_overlay_notice(state));
}

TEST(OverlayPlacement, RectangleByEdgeOffsetScaleAndTextSize) {
  const MonitorInfo hd = whole_monitor(0, 0, 1920, 1080);
  struct Case {
    const char* what;
    PlacementInput in;
    WindowRect want;
  } cases[] = {
      // Scale 1.5 on the bottom edge: 228 x 48, 6 above the bottom, 6 right of the left edge.
      {"scale 1.5, offset 0", input(whole_monitor(0, 0, 1920, 1080, 1.5), OverlayPosition::bottom, 0), {6, 1026, 228, 48}},
      {"centre of the bottom", input(hd, OverlayPosition::bottom, 0.5), {884, 1044, 152, 32}},
      {"NaN offset centres", input(hd, OverlayPosition::bottom, kNaN), {884, 1044, 152, 32}},
      {"infinite offset centres", input(hd, OverlayPosition::top, kInf), {884, 4, 152, 32}},
      {"-3 is the start", input(hd, OverlayPosition::top, -3), {4, 4, 152, 32}},
      {"7 is the end", input(hd, OverlayPosition::bottom, 7), {1764, 1044, 152, 32}},
      {"left edge", input(hd, OverlayPosition::left, 0), {4, 4, 32, 152}},
      {"right edge, end", input(hd, OverlayPosition::right, 1), {1884, 924, 32, 152}},
      {"streaming on the bottom", input(hd, OverlayPosition::bottom, 0.5, "streaming"), {788, 964, 344, 112}},
      // The free length never goes below 0: the pill starts at the margin and reaches past.
      {"too narrow a work area", input(whole_monitor(100, 0, 120, 1080), OverlayPosition::bottom, 1), {104, 1044, 152, 32}},
      {"second monitor", input(whole_monitor(1920, 0, 1280, 1024), OverlayPosition::top, 0), {1924, 4, 152, 32}},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(overlay_bounds(c.in), c.want)) << c.what << ": " << text(overlay_bounds(c.in));

  PlacementInput bigger_text = input(hd, OverlayPosition::bottom, 0);
  bigger_text.text_scale = 1.5;
  EXPECT_TRUE(same(overlay_bounds(bigger_text), {4, 1028, 228, 48})) << text(overlay_bounds(bigger_text));
}

// Damaged numbers saturate instead of reaching an undefined conversion (UBSan watches).
TEST(OverlayPlacement, OutOfRangeGeometrySaturates) {
  PlacementInput far = input(whole_monitor(1e300, -1e300, 1920, 1080), OverlayPosition::bottom, 0.5);
  const WindowRect r = overlay_bounds(far);
  EXPECT_EQ(r.x, std::numeric_limits<int>::max());
  EXPECT_EQ(r.y, std::numeric_limits<int>::min());
  PlacementInput nan_area = input(whole_monitor(kNaN, kNaN, kNaN, kNaN), OverlayPosition::left, 0.5);
  const WindowRect n = overlay_bounds(nan_area);
  EXPECT_EQ(n.x, 0);
  EXPECT_EQ(n.y, 0);
  PlacementInput huge_scale = input(whole_monitor(0, 0, 1920, 1080, 1e308), OverlayPosition::top, 0);
  EXPECT_EQ(overlay_bounds(huge_scale).width, std::numeric_limits<int>::max());
  EXPECT_EQ(round_pixels(2.5), 3);
  EXPECT_EQ(round_pixels(-2.5), -3);
  EXPECT_EQ(round_pixels(kNaN), 0);
}

// The widget at the middle of the bottom edge of the same 1920 x 1080 work area: collapsed
// 84 x 26 at x 918, expanded 160 x 26 at x 880, so the keep-out box spans x 880..1040,
// y 1050..1076; with the clearance of 8 the pill must end at 872 or start at 1048.
TEST(OverlayPlacement, WidgetIsAvoidedOnEitherSideAndClampedWhenNeitherFits) {
  const MonitorInfo hd = whole_monitor(0, 0, 1920, 1080);
  const WidgetSpot bottom_middle{WidgetEdge::bottom, 0.5, {0, 0, 1920, 1080}};
  struct Case {
    const char* what;
    MonitorInfo m;
    double offset;
    std::optional<WidgetSpot> widget;
    int want_x;
  } cases[] = {
      {"no widget", hd, 0.5, std::nullopt, 884},
      {"centre left of the box: before it", hd, 0.49, bottom_middle, 872 - 152},
      {"centre on the box's centre: after it", hd, 0.5, bottom_middle, 1048},
      {"centre right of the box: after it", hd, 0.55, bottom_middle, 1048},
      {"far from the widget: unchanged", hd, 0, bottom_middle, 4},
      // Before does not fit (the box is near the left end): the spot after it is taken.
      {"preferred side does not fit", hd, 0, WidgetSpot{WidgetEdge::bottom, 0, {0, 0, 1920, 1080}}, 4 + 160 + 8},
      {"widget on the top edge: no collision", hd, 0.5, WidgetSpot{WidgetEdge::top, 0.5, {0, 0, 1920, 1080}}, 884},
      {"widget on another monitor: ignored", hd, 0.5, WidgetSpot{WidgetEdge::bottom, 0.5, {1920, 0, 1280, 1024}}, 884},
      // 300 wide: neither side fits; the preferred spot is clamped into [4, 300 - 4 - 152].
      {"narrow monitor: clamped", whole_monitor(0, 0, 300, 1080), 0.5, WidgetSpot{WidgetEdge::bottom, 0.5, {0, 0, 300, 1080}},
       144},
  };
  for (const auto& c : cases) {
    PlacementInput in = input(c.m, OverlayPosition::bottom, c.offset);
    in.widget = c.widget;
    EXPECT_EQ(overlay_bounds(in).x, c.want_x) << c.what;
  }
  // The vertical case slides along y: widget on the right edge at its middle.
  PlacementInput right = input(hd, OverlayPosition::right, 0.5);
  right.widget = WidgetSpot{WidgetEdge::right, 0.5, {0, 0, 1920, 1080}};
  // Box y 470..610 (expanded 26 x 140), pill 152 high centred at 540: after the box, 618.
  EXPECT_EQ(overlay_bounds(right).y, 618);
  // The box is scaled by the overlay monitor's scale, not the widget monitor's.
  PlacementInput scaled = input(whole_monitor(0, 0, 3840, 2160, 2), OverlayPosition::bottom, 0.5);
  scaled.widget = bottom_middle;  // logical 880..1040 -> physical 1760..2080
  EXPECT_EQ(overlay_bounds(scaled).x, 2080 + 16);
}

TEST(OverlayPlacement, TextScaleIsClamped) {
  struct Case {
    double in, want;
  } cases[] = {{1.5, 1.5}, {0.9, 1.0}, {3.0, 2.25}, {2.25, 2.25}, {1.0, 1.0}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(clamp_text_scale(c.in), c.want) << c.in;
}

// The real GSettings key, through the in-memory back end of this test program.
TEST(OverlayPlacement, TextScaleComesFromTheDesktopSetting) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema) {
    EXPECT_EQ(text_scale_factor(), 1.0);  // no schema: 1.0, and no abort
    GTEST_SKIP() << "org.gnome.desktop.interface is not installed";
  }
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  for (auto [set, want] : {std::pair{1.5, 1.5}, {0.9, 1.0}, {3.0, 2.25}, {1.0, 1.0}}) {
    ASSERT_TRUE(g_settings_set_double(settings, "text-scaling-factor", set));
    EXPECT_EQ(text_scale_factor(), want) << set;
  }
  g_settings_reset(settings, "text-scaling-factor");
  g_object_unref(settings);
}

namespace {

// A shell with monitors and nothing else.
class Screens final : public orvak::shell::AppHandle {
public:
  std::vector<MonitorInfo> list;
  std::optional<MonitorInfo> primary;
  void emit(std::string_view, std::string) override {}
  bool emit_to(std::string_view, std::string_view, std::string) override { return false; }
  void run_on_main_thread(std::function<void()> work) override { work(); }
  std::filesystem::path app_data_dir() const override { return "/nonexistent"; }
  orvak::Result<std::vector<MonitorInfo>> monitors() const override { return list; }
  std::optional<MonitorInfo> primary_monitor_info() const override { return primary; }
  // A widget window shown (or not) on `widget_monitor`.
  bool has_widget = false;
  std::optional<bool> widget_visible;  // none: the query fails
  std::optional<MonitorInfo> widget_monitor;
  std::vector<std::string> window_labels() const override {
    if (has_widget) return {"notetaker_widget"};
    return {};
  }
  orvak::Result<bool> window_is_visible(std::string_view) const override {
    if (!widget_visible) return orvak::fail("gone");
    return *widget_visible;
  }
  std::optional<MonitorInfo> window_monitor(std::string_view label) const override {
    return label == "notetaker_widget" ? widget_monitor : std::nullopt;
  }
  // The overlay window: realised with this rectangle (none: not realised), and what a move does.
  std::optional<WindowRect> overlay_rect;
  std::optional<std::string> move_error;
  std::vector<WindowRect> moves;
  orvak::Result<WindowRect> window_outer_rect(std::string_view label) const override {
    if (label != kOverlayLabel || !overlay_rect) return orvak::fail(std::string("window is not realised"));
    return *overlay_rect;
  }
  orvak::Status<> set_window_bounds(std::string_view, WindowRect bounds) override {
    if (move_error) return orvak::fail(*move_error);
    moves.push_back(bounds);
    return orvak::done;
  }
};

class Pointer final : public orvak::clipboard::core::InputSimulator {
public:
  explicit Pointer(std::optional<std::pair<int, int>> at) : at_(at) {}
  orvak::Status<> key(orvak::clipboard::core::Key, orvak::clipboard::core::Direction) override { return orvak::done; }
  orvak::Status<> text(std::string_view) override { return orvak::done; }
  orvak::Result<std::pair<int, int>> pointer_position() override {
    if (!at_) return orvak::fail("no pointer");
    return *at_;
  }

private:
  std::optional<std::pair<int, int>> at_;
};

}  // namespace

TEST(OverlayPlacement, MonitorUnderTheCursorElseThePrimary) {
  Screens screens;
  screens.list = {whole_monitor(0, 0, 1920, 1080), whole_monitor(1920, 0, 1280, 1024)};
  screens.primary = screens.list[0];
  // No simulator registered: the primary monitor.
  ASSERT_TRUE(monitor_under_cursor(screens));
  EXPECT_EQ(monitor_under_cursor(screens)->x, 0);

  struct Case {
    std::optional<std::pair<int, int>> pointer;
    double want_x;
  } cases[] = {
      {std::pair{2000, 10}, 1920}, {std::pair{1919, 1079}, 0}, {std::pair{1920, 0}, 1920},
      {std::pair{5000, 5000}, 0},  // outside every monitor: the primary
      {std::pair{1920, 1030}, 0},  // below the second monitor's bottom: the primary
      {std::nullopt, 0},           // the query failed: the primary
  };
  for (const auto& c : cases) {
    orvak::clipboard::core::register_input_simulator(screens, std::make_unique<Pointer>(c.pointer));
    auto found = monitor_under_cursor(screens);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->x, c.want_x);
  }
  screens.primary.reset();
  orvak::clipboard::core::register_input_simulator(screens, std::make_unique<Pointer>(std::pair{5000, 5000}));
  EXPECT_FALSE(monitor_under_cursor(screens));
}

// The widget is avoided only when its window exists and is visible, the notetaker is there to
// say where it sits, and its monitor is known; its work area is then in logical pixels.
TEST(OverlayPlacement, WidgetSpotOnlyForAVisibleWidgetOfARegisteredNotetaker) {
  Screens screens;
  screens.primary = whole_monitor(0, 0, 1920, 1080);
  EXPECT_FALSE(visible_widget_spot(screens));  // no widget window
  screens.has_widget = true;
  screens.widget_visible = true;
  EXPECT_FALSE(visible_widget_spot(screens));  // no notetaker
  screens.manage(std::make_shared<WidgetSettingsReader>(WidgetSettingsReader{[] { return std::pair{WidgetEdge::left, 0.25}; }}));
  screens.widget_monitor = whole_monitor(1920, 0, 2560, 1440, 2);
  auto spot = visible_widget_spot(screens);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->edge, WidgetEdge::left);
  EXPECT_EQ(spot->offset, 0.25);
  EXPECT_EQ(spot->work_area.x, 960);
  EXPECT_EQ(spot->work_area.width, 1280);
  EXPECT_EQ(spot->work_area.height, 720);
  screens.widget_monitor.reset();  // not on a monitor: the primary's work area stands in
  ASSERT_TRUE(visible_widget_spot(screens));
  EXPECT_EQ(visible_widget_spot(screens)->work_area.width, 1920);
  screens.widget_visible = false;
  EXPECT_FALSE(visible_widget_spot(screens));
  screens.widget_visible.reset();  // a failed query counts as not visible
  EXPECT_FALSE(visible_widget_spot(screens));
  screens.widget_visible = true;
  screens.primary.reset();
  EXPECT_FALSE(visible_widget_spot(screens));  // no monitor at all
}

TEST(OverlayPlacement, APlacementFailureSaysWhetherTheHandleOrTheMoveFailed) {
  struct Case {
    bool realised;
    std::optional<std::string> move_error;
    std::string failure;  // empty: placed
  } cases[] = {
      {false, std::nullopt, "failed to get overlay window handle: window is not realised"},
      {true, std::string("BadMatch"), "failed to set overlay bounds: BadMatch"},
      {true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Screens screens;
    if (c.realised) screens.overlay_rect = WindowRect{0, 0, 10, 10};
    screens.move_error = c.move_error;
    auto placed = place_overlay_window(screens, whole_monitor(0, 0, 1920, 1080), 120, 36);
    EXPECT_EQ(placed ? std::string() : placed.error(), c.failure);
    EXPECT_EQ(screens.moves.size(), c.failure.empty() ? 1u : 0u) << c.failure;
  }
}
