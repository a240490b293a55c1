// The widget's geometry and the rules of its spot saver, hover watch, panel file and popup as
// plain functions: figures from the widget's own sizes, a fake window port and an injected
// clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"

using namespace orvak;
using namespace orvak::notetaker;
using namespace orvak::notetaker::windows;
namespace nts = orvak::notetaker::settings;
using nts::WidgetPosition;
using Instant = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

namespace {

const WidgetArea kArea{0, 0, 1920, 1040};

struct OriginCase {
  WidgetArea area;
  WidgetPosition position;
  double offset;
  bool expanded;
  WidgetOrigin want;
};

// The offset is a share of the free travel along the edge, which is the edge's length less the
// widget and a margin of 4 at both ends. On the bottom, collapsed, that is 1920 - 84 - 8 = 1828,
// so 0.5 gives x = 4 + 914 = 918, and y = 1040 - 26 - 4 = 1010. NaN and infinity count as 0.5,
// while finite values are clamped to 0..1: -1 gives 4 and 2 gives 4 + 1828 = 1832.
TEST(WidgetPlacement, OriginOnEachEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const OriginCase cases[] = {
      {kArea, WidgetPosition::bottom, 0.5, false, {918, 1010}},
      {kArea, WidgetPosition::bottom, nan, false, {918, 1010}},
      {kArea, WidgetPosition::bottom, std::numeric_limits<double>::infinity(), false, {918, 1010}},
      {kArea, WidgetPosition::bottom, -1, false, {4, 1010}},
      {kArea, WidgetPosition::bottom, 2, false, {1832, 1010}},
      {kArea, WidgetPosition::top, 0, true, {4, 4}},
      {kArea, WidgetPosition::right, 0.4790794979079498, false, {1890, 462}},
      {kArea, WidgetPosition::left, 1, true, {4, 1040 - 140 - 4}},
      // Shorter than the widget plus its margins: 4 from the edge's start whatever the offset.
      {{100, 50, 60, 300}, WidgetPosition::top, 0.9, false, {104, 54}},
      {{100, 50, 300, 70}, WidgetPosition::right, 0.9, true, {100 + 300 - 26 - 4, 54}},
  };
  for (const auto& c : cases) {
    const WidgetOrigin got = widget_origin(c.area, c.position, c.offset, widget_size(c.position, c.expanded));
    EXPECT_DOUBLE_EQ(got.x, c.want.x) << nts::widget_position_name(c.position) << " " << c.offset;
    EXPECT_DOUBLE_EQ(got.y, c.want.y) << nts::widget_position_name(c.position) << " " << c.offset;
  }
}

// The thickness stays 26 on every edge and only the length varies: 84 or 160 expanded along the
// top and bottom, 76 or 140 along the sides. Width and height therefore swap roles between
// horizontal and vertical edges.
TEST(WidgetPlacement, SizesOnEachEdge) {
  EXPECT_EQ(widget_size(WidgetPosition::bottom, false).width, 84);
  EXPECT_EQ(widget_size(WidgetPosition::top, true).width, 160);
  EXPECT_EQ(widget_size(WidgetPosition::left, false).height, 76);
  EXPECT_EQ(widget_size(WidgetPosition::right, true).height, 140);
  EXPECT_EQ(widget_size(WidgetPosition::right, true).width, 26);
  EXPECT_EQ(widget_size(WidgetPosition::top, false).height, 26);
}

// cx and cy are the centre of the dropped window, not its corner.
struct EdgeCase {
  double cx, cy;
  bool expanded;
  WidgetPosition want;
  double offset;
};

// The offset is worked out from the centre with the length the widget will have on the edge it
// snaps to, not the length it was dropped with. For the first case that is (500 - 38 - 4) / (1040
// - 76 - 8) = 458 / 956, about 0.479.
TEST(WidgetPlacement, NearestEdgeAndOffset) {
  const EdgeCase cases[] = {
      {1900, 500, false, WidgetPosition::right, 0.4790794979079498},
      // As far from the top as from the bottom, left and right farther: top.
      {960, 520, false, WidgetPosition::top, (960.0 - 42 - 4) / (1920 - 84 - 8)},
      // As far from the left as from the right, top and bottom farther (a tall area): left.
      {500, 1000, false, WidgetPosition::left, 0.5},
      {10, 300, true, WidgetPosition::left, (300.0 - 70 - 4) / (1040 - 140 - 8)},
      {960, 1030, true, WidgetPosition::bottom, (960.0 - 80 - 4) / (1920 - 160 - 8)},
      // Beyond the area's corner the centre is clamped to the edge's end: offset 1.
      {2500, 2000, false, WidgetPosition::bottom, 1.0},
  };
  for (const auto& c : cases) {
    // A centre x of 500 doubles as the switch to the tall area, so another case with that value
    // would be measured against it too.
    const WidgetArea area = c.cx == 500 ? WidgetArea{0, 0, 1000, 2000} : kArea;
    // The window is passed as corner and size, so half of 26 by 76 is taken off the centre. The
    // same size is used for cases that land on a horizontal edge.
    const WidgetSpot got = nearest_widget_edge(area, c.cx - 13, c.cy - 38, 26, 76, c.expanded);
    EXPECT_EQ(got.position, c.want) << c.cx << "," << c.cy;
    EXPECT_DOUBLE_EQ(got.offset, c.offset) << c.cx << "," << c.cy;
  }
  // Back and forth: the offset of a spot gives the spot again.
  const WidgetOrigin at = widget_origin(kArea, WidgetPosition::right, 0.4790794979079498, widget_size(WidgetPosition::right, false));
  EXPECT_EQ(at, (WidgetOrigin{1890, 462}));
}

// The popup is 420 by 64 and keeps 16 from the right and bottom of the area: 1920 - 420 - 16 =
// 1484 and 1040 - 64 - 16 = 960. The second area starts away from zero, which shows that its
// origin is added in.
TEST(WidgetPlacement, PopupCorner) {
  EXPECT_EQ(popup_origin({0, 0, 1920, 1040}), (std::pair<double, double>{1484, 960}));
  EXPECT_EQ(popup_origin({1920, 24, 1280, 1000}), (std::pair<double, double>{1920 + 1280 - 436, 24 + 1000 - 80}));
}

// The text is compared byte for byte: the keys keep the order x, y, w, h, and whole numbers keep
// their ".0", so 1e3 is written as 1000.0.
TEST(WidgetPlacement, PanelFrameText) {
  EXPECT_EQ(panel_frame_json(1800 / 1.5, 120 / 1.5, 540 / 1.5, 960 / 1.5), R"({"x":1200.0,"y":80.0,"w":360.0,"h":640.0})");
  EXPECT_EQ(panel_frame_json(0.1, -3, 400.25, 1e3), R"({"x":0.1,"y":-3.0,"w":400.25,"h":1000.0})");
}

// note_widget_move returns true only when no move was pending, which tells the caller to start a
// saver. Later moves just push the time forward: after the one at 50 ms, 349 ms is 299 ms of quiet
// and too early, while 350 ms is the full 300.
TEST(WidgetDebounce, SettlesAfterQuietTime) {
  WidgetMove moved;
  const Instant t0{};
  EXPECT_TRUE(note_widget_move(moved, t0));
  EXPECT_FALSE(note_widget_move(moved, t0 + 50ms));  // a saver is pending already
  EXPECT_FALSE(widget_drag_settled(moved, t0 + 349ms));
  EXPECT_FALSE(widget_drag_settled(moved, t0));  // a clock reading before the move: no time passed
  EXPECT_TRUE(widget_drag_settled(moved, t0 + 350ms));
  // Settling clears the pending move, and this is what lets the next drag start a saver again.
  EXPECT_FALSE(moved.moved_at.has_value());
  EXPECT_TRUE(note_widget_move(moved, t0 + 400ms));  // the next drag starts a new saver
}

// A port over one fake widget (physical pixels).
struct FakePort : WindowPort {
  bool widget = true;
  // An empty optional in this port's fields stands for a query that failed, which the code under
  // test must tell apart from a plain false or zero.
  std::optional<bool> shown = true;
  double factor = 1;
  // Compared with logical coordinates only after division by factor, so a test that changes the
  // factor must scale this rectangle with it.
  shell::WindowRect rect{0, 0, 26, 76};
  std::optional<std::pair<int, int>> at;
  std::optional<overlay::LogicalRect> area = overlay::LogicalRect{0, 0, 1920, 1040};
  std::vector<std::string> hidden;
  bool exists(std::string_view label) override { return widget && label == kWidgetLabel; }
  std::optional<bool> visible(std::string_view) override { return shown; }
  std::optional<double> scale(std::string_view) override { return factor; }
  std::optional<shell::WindowRect> outer_rect(std::string_view) override { return rect; }
  // Same size as outer_rect: this fake window has no frame around its content.
  std::optional<std::pair<double, double>> inner_size(std::string_view) override {
    return std::pair<double, double>{rect.width, rect.height};
  }
  std::optional<std::pair<int, int>> pointer() override { return at; }
  std::optional<overlay::LogicalRect> work_area(std::string_view) override { return area; }
  void hide(std::string_view label) override { hidden.emplace_back(label); }
  // Dropped, because the tests count announcements through the app's recorded events.
  void emit_to(std::string_view, std::string_view, std::string) override {}
};

// `inside` carries the state from one step to the next, and a step returns a value only when that
// state flips. The rectangle is half-open: with x = 100 and width 84, 100 and 183 are inside while
// 99 and 184 are outside.
TEST(WidgetHover, InAndOutOnce) {
  FakePort port;
  port.rect = {100, 200, 84, 26};
  bool inside = false;
  port.at = std::pair{99, 210};
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);
  port.at = std::pair{100, 200};
  EXPECT_EQ(widget_hover_step(port, inside), std::optional<bool>(true));
  port.at = std::pair{183, 225};
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);  // still inside: nothing
  port.at = std::pair{184, 225};
  EXPECT_EQ(widget_hover_step(port, inside), std::optional<bool>(false));
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);
  // Hidden while the pointer is over it: nothing, and the next entry after it shows is news.
  port.at = std::pair{120, 210};
  EXPECT_EQ(widget_hover_step(port, inside), std::optional<bool>(true));
  port.shown = false;
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);
  // Hiding resets the state without reporting a leave. If it stayed true, the entry after the
  // widget shows again would go unreported.
  EXPECT_FALSE(inside);
  port.shown = true;
  EXPECT_EQ(widget_hover_step(port, inside), std::optional<bool>(true));
  // A failed query keeps the state; a missing widget skips the tick.
  port.at.reset();
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);
  EXPECT_TRUE(inside);
  port.widget = false;
  EXPECT_EQ(widget_hover_step(port, inside), std::nullopt);
  EXPECT_TRUE(inside);
}

class SpotSaver : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use `notetaker`
  // without checking it.
  void SetUp() override {
    auto created = Notetaker::create(app, dir / "data");
    ASSERT_TRUE(created) << created.error();
    notetaker = *created;
    app.manage_once(notetaker);
  }
  // Counts only events whose payload is null; each comparison adds 0 or 1.
  int settings_changed() const {
    int n = 0;
    for (const auto& e : app.events()) n += e.event == "notetaker-settings-changed" && e.payload_json == "null";
    return n;
  }
  // Reads the file afresh, so a change that reached only the settings in memory does not pass for
  // a saved one.
  NotetakerSettings on_disk() const { return nts::read_settings_file(notetaker->data_dir()); }

  // Comes before app, which is built from its path.
  test::TempDir dir;
  shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<Notetaker> notetaker;
};

// The window's centre is at (1900, 500), so the spot to save is the right edge at 458 / 956. The
// first move is noted before the saver starts and the others come from inside its sleep.
TEST_F(SpotSaver, TenMovesGiveOneSave) {
  FakePort port;
  port.rect = {1900 - 13, 500 - 38, 26, 76};
  Instant now{};
  auto moved = notetaker->widget_moved_at();
  int starts = 0, moves = 0;
  starts += note_widget_move(*moved, now);
  ++moves;
  // Nine more moves 50 ms apart while the saver sleeps, then stillness.
  int sleeps = 0;
  // The saver runs on the test's own thread. Its sleep callback moves the fake clock, so no real
  // time passes.
  widget_spot_saver(moved, *notetaker, port, [&] { return now; },
                    [&](std::chrono::milliseconds d) {
                      ++sleeps;
                      // Small steps make the moves land on exact multiples of 50 ms however long a
                      // sleep the saver asks for. The last falls at 450 ms, so the drag settles at
                      // 750 ms at the earliest.
                      for (auto step = 0ms; step < d; step += 10ms) {
                        now += 10ms;
                        if (moves < 10 && (now - Instant{}) % 50ms == 0ms) {
                          starts += note_widget_move(*moved, now);
                          ++moves;
                        }
                      }
                    });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(moves, 10);
  // Only a lower bound, which leaves the saver's polling interval free to change.
  EXPECT_GE(sleeps, 5);
  EXPECT_EQ(settings_changed(), 1);
  EXPECT_EQ(on_disk().widget_position, WidgetPosition::right);
  EXPECT_DOUBLE_EQ(on_disk().widget_offset, 0.4790794979079498);
  EXPECT_FALSE(moved->moved_at.has_value());
}

// Settings saved while the saver waits must survive its own save. The saver therefore has to start
// from the settings as they are once the drag has settled; a copy taken earlier would write back
// the old consent flag and calendar list.
TEST_F(SpotSaver, ASaveDuringTheDebounceKeepsBothChanges) {
  FakePort port;
  port.rect = {960 - 42, 4, 84, 26};  // dropped near the top
  Instant now{};
  auto moved = notetaker->widget_moved_at();
  ASSERT_TRUE(note_widget_move(*moved, now));
  widget_spot_saver(moved, *notetaker, port, [&] { return now; }, [&](std::chrono::milliseconds d) {
    // True for the first sleep only, since the clock advances right after, so the competing save
    // happens once and before the drag can settle.
    if (now == Instant{}) {
      NotetakerSettings s = notetaker->settings();
      s.consent_acknowledged = true;
      s.calendar_urls = {"https://calendar.example/feed.ics"};
      ASSERT_TRUE(notetaker->save_settings(s));
    }
    now += d;
  });
  const NotetakerSettings s = on_disk();
  EXPECT_TRUE(s.consent_acknowledged);
  EXPECT_EQ(s.calendar_urls, std::vector<std::string>{"https://calendar.example/feed.ics"});
  EXPECT_EQ(s.widget_position, WidgetPosition::top);
  EXPECT_EQ(notetaker->settings().widget_position, WidgetPosition::top);
  EXPECT_TRUE(notetaker->settings().consent_acknowledged);
}

TEST_F(SpotSaver, AWidgetAlreadyInPlaceSavesNothing) {
  FakePort port;
  NotetakerSettings s = notetaker->settings();
  s.widget_position = WidgetPosition::right;
  s.widget_offset = 0.4790794979079498;
  ASSERT_TRUE(notetaker->save_settings(s));
  // 1.5 pixels off the edge (the offset follows along it): within the slack.
  port.factor = 2;
  // At scale 2 this is x = 3783 / 2 = 1891.5 against 1890. The y of 460.5 merely gives a slightly
  // different offset, so it never counts as being out of place.
  port.rect = {2 * 1890 + 3, 2 * 462 - 3, 52, 152};
  EXPECT_EQ(settle_widget(*notetaker, port), std::nullopt);
  // Off by 2: moved, saved and announced.
  port.rect = {2 * 1890 + 4, 2 * 462, 52, 152};
  EXPECT_NE(settle_widget(*notetaker, port), std::nullopt);
  // The direct save_settings call above adds nothing to this count; the announcement comes from
  // settle_widget.
  EXPECT_EQ(settings_changed(), 1);
  // On another edge than the saved one, even when close: saved.
  port.factor = 1;
  // The widget is exactly where the left edge would put it, with the same offset as before, so the
  // changed edge alone calls for the save.
  port.rect = {4, 462, 26, 76};
  auto spot = settle_widget(*notetaker, port);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->position, WidgetPosition::left);
  EXPECT_EQ(settings_changed(), 2);
  // Without a work area or a widget: nothing.
  port.area.reset();
  EXPECT_EQ(settle_widget(*notetaker, port), std::nullopt);
  port.area = overlay::LogicalRect{0, 0, 1920, 1040};
  port.widget = false;
  EXPECT_EQ(settle_widget(*notetaker, port), std::nullopt);
  EXPECT_EQ(settings_changed(), 2);
}

// With the data folder gone the settings file cannot be written. The settings in memory must then
// stay equal to the earlier ones, or the running program and the file would disagree about the
// spot.
TEST_F(SpotSaver, ASpotThatCannotBeWrittenLeavesTheSavedOneInEffect) {
  FakePort port;
  port.rect = {4, 462, 26, 76};  // dragged to the left edge
  const NotetakerSettings before = notetaker->settings();
  std::filesystem::remove_all(notetaker->data_dir());
  EXPECT_EQ(settle_widget(*notetaker, port), std::nullopt);
  EXPECT_EQ(notetaker->settings(), before);
  EXPECT_EQ(settings_changed(), 0) << "nothing changed, nothing announced";
}

// Unset fields are written as null, not left out, and dismiss_at_ms is a plain number that may be
// negative.
TEST(PopupPayloadJson, KeysInOrderAndNulls) {
  PopupPayload started{PopupKind::started, std::nullopt, std::nullopt, std::nullopt, 1700000006000};
  EXPECT_EQ(serialize_popup_payload(started),
            R"({"kind":"started","event":null,"app":null,"title":null,"dismiss_at_ms":1700000006000})");
  PopupPayload detected{PopupKind::detected, std::nullopt, "Google Meet", std::nullopt, -5};
  EXPECT_EQ(serialize_popup_payload(detected),
            R"({"kind":"detected","event":null,"app":"Google Meet","title":null,"dismiss_at_ms":-5})");
  calendar::CalendarEvent event;
  event.id = "ev-1";
  event.title = "Stand-up \"daily\"";
  PopupPayload reminder{PopupKind::reminder, event, std::nullopt, std::nullopt, std::nullopt};
  std::string event_json;
  calendar::serialize_calendar_event(event, event_json);
  // The event is embedded as the calendar serializer writes it, so this check does not depend on
  // which fields an event has. Parsing the result then shows that the quotes in the title survive.
  EXPECT_EQ(serialize_popup_payload(reminder),
            R"({"kind":"reminder","event":)" + event_json + R"(,"app":null,"title":null,"dismiss_at_ms":null})");
  auto parsed = nlohmann::json::parse(serialize_popup_payload(reminder));
  EXPECT_EQ(parsed["event"]["title"], "Stand-up \"daily\"");
}

}  // namespace
