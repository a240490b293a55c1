// The remembered panel geometry: the file's two forms and what makes it invalid, the checks
// that keep a damaged or stale geometry from being used (too small, huge or not finite sizes,
// a corner off every monitor), the default place beside the widget, and the window properties.
#include <gtest/gtest.h>

#include <limits>

#include "floating/floating.h"
#include "portable/portable.h"
#include "tests/support/monitor_info.h"
#include "tests/support/fresh_process.h"

using namespace orvak::floating;
using orvak::overlay::LogicalRect;
using orvak::overlay::WidgetEdge;
using orvak::shell::MonitorInfo;
using orvak::test::whole_monitor;

namespace {

// Any comparison with NaN is false, so a check that only rejects sizes below a minimum or above a
// maximum would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The rows fix the format. The object takes its keys in any order and skips unknown ones, nested
// values included, but needs all four, once each, as numbers; the array needs exactly four. Text
// after the value fails the parse, and so does 1e400, which a double cannot hold, while 1e300
// parses and is left to the plausibility check.
TEST(PanelFrame, ObjectOrArrayAndWhatMakesAFileInvalid) {
  struct Case {
    const char* text;
    bool valid;
    PanelFrame want;
  } cases[] = {
      {R"({"x":100,"y":80,"w":420,"h":700})", true, {100, 80, 420, 700}},
      {R"( {"h":700.5,"w":420,"y":-80.25,"x":1e2} )", true, {100, -80.25, 420, 700.5}},
      {R"({"x":1,"y":2,"w":3,"h":4,"scale":2})", true, {1, 2, 3, 4}},
      {R"({"x":1,"note":{"a":[1]},"y":2,"w":3,"h":4})", true, {1, 2, 3, 4}},
      {"[100, 80, 420, 700]", true, {100, 80, 420, 700}},
      {"[1e300, 0, 1e300, 1e300]", true, {1e300, 0, 1e300, 1e300}},
      {"[100, 80, 420]", false, {}},
      {"[100, 80, 420, 700, 1]", false, {}},
      {"[]", false, {}},
      {R"({"x":100,"y":80,"w":420})", false, {}},
      {R"({"x":100,"y":80,"w":420,"h":700,"x":5})", false, {}},
      {R"({"x":"100","y":80,"w":420,"h":700})", false, {}},
      {R"({"x":null,"y":80,"w":420,"h":700})", false, {}},
      {R"({"x":100,"y":80,"w":420,"h":700} x)", false, {}},
      {R"({"x":100,"y":80,"w":420,"h":700}{})", false, {}},
      {R"({"x":100,"y":80,"w":1e400,"h":700})", false, {}},
      {"[100, 80, 420, true]", false, {}},
      {"700", false, {}},
      {"", false, {}},
      {"{\"x\":1,", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_panel_frame(c.text);
    EXPECT_EQ(static_cast<bool>(parsed), c.valid) << c.text;
    // The first half keeps the lines below from reading a frame that is not there; the second
    // skips rows whose `want` is only an empty placeholder.
    if (!parsed || !c.valid) continue;
    EXPECT_EQ(parsed->x, c.want.x) << c.text;
    EXPECT_EQ(parsed->y, c.want.y) << c.text;
    EXPECT_EQ(parsed->w, c.want.w) << c.text;
    EXPECT_EQ(parsed->h, c.want.h) << c.text;
  }
}

// The rows mark out the accepted range: width passes at 300 and 32767 and fails at 280 and 32768,
// height passes at 360 and fails at 359. The corner rows fit a probe 40 right of and 20 below the
// corner: from -40, -20 it lands on 0, 0 and counts as inside, from x 1880 it lands on 1920, the
// first column past the monitor, and does not.
TEST(PanelFrame, RememberedGeometryIsUsedOnlyWhenPlausibleAndOnAMonitor) {
  const std::vector<MonitorInfo> one = {whole_monitor(0, 0, 1920, 1080)};
  struct Case {
    const char* what;
    PanelFrame frame;
    std::vector<MonitorInfo> monitors;
    bool used;
  } cases[] = {
      {"the example", {100, 80, 420, 700}, one, true},
      {"w 280: too narrow", {100, 80, 280, 700}, one, false},
      {"h 359: too low", {100, 80, 420, 359}, one, false},
      {"x -2000: left of every monitor", {-2000, 80, 420, 700}, one, false},
      {"corner just inside", {-40, -20, 300, 360}, one, true},
      {"probe on the far edge", {1880, 80, 420, 700}, one, false},
      {"w 1e300", {100, 80, 1e300, 700}, one, false},
      {"h 1e300", {100, 80, 420, 1e300}, one, false},
      {"w NaN", {100, 80, kNaN, 700}, one, false},
      {"h NaN", {100, 80, 420, kNaN}, one, false},
      {"w infinite", {100, 80, kInf, 700}, one, false},
      {"x NaN", {kNaN, 80, 420, 700}, one, false},
      {"y infinite", {100, kInf, 420, 700}, one, false},
      {"x huge", {1e300, 80, 420, 700}, one, false},
      {"w 32767: the largest X11 size", {100, 80, 32767, 700}, one, true},
      {"w 32768: past it", {100, 80, 32768, 700}, one, false},
      // Physically at 3840..6400, logically at 1920..3200: a physical corner is off it.
      {"on a second monitor at scale 2, physical position", {3900, 100, 420, 700},
       {whole_monitor(0, 0, 1920, 1080), whole_monitor(3840, 0, 2560, 1440, 2)}, false},
      {"on a second monitor at scale 2, logical position", {1920 + 10, 100, 420, 700},
       {whole_monitor(0, 0, 1920, 1080), whole_monitor(3840, 0, 2560, 1440, 2)}, true},
      {"no monitors", {100, 80, 420, 700}, {}, false},
  };
  for (const auto& c : cases) {
    auto got = remembered_panel_geometry(c.frame, c.monitors);
    EXPECT_EQ(got.has_value(), c.used) << c.what;
    // An accepted frame comes back as it was, not moved onto the monitor: x -40 with width 300
    // stays so.
    if (got && c.used) {
      EXPECT_EQ(got->x, c.frame.x) << c.what;
      EXPECT_EQ(got->width, c.frame.w) << c.what;
    }
  }
}

// The panel sits 12 inside the right edge of the area: 1920 - 360 - 12 = 1548, with a height of
// 1040 - 24 = 1016. A widget on the right takes 30 more, giving 1518. Small areas hit the
// minimums: a height of 300 - 24 = 276 is raised to 320, and a width of 250 - 24 = 226 to 240,
// which puts x at 10 + 250 - 240 - 12 = 8, just left of the area.
TEST(PanelFrame, DefaultPlacementBesideTheWidget) {
  struct Case {
    const char* what;
    LogicalRect area;
    WidgetEdge widget;
    LogicalRect want;
  } cases[] = {
      {"full HD, widget at the bottom", {0, 0, 1920, 1040}, WidgetEdge::bottom, {1548, 12, 360, 1016}},
      {"full HD, widget on the right", {0, 0, 1920, 1040}, WidgetEdge::right, {1518, 12, 360, 1016}},
      {"500 x 300, widget on the right", {100, 50, 500, 300}, WidgetEdge::right, {100 + 98, 62, 360, 320}},
      {"250 wide, widget at the bottom", {10, 0, 250, 800}, WidgetEdge::bottom, {10 - 2, 12, 240, 776}},
      {"widget on the left counts as not right", {0, 0, 1920, 1040}, WidgetEdge::left, {1548, 12, 360, 1016}},
  };
  for (const auto& c : cases) {
    const LogicalRect got = default_panel_geometry(c.area, c.widget);
    EXPECT_EQ(got.x, c.want.x) << c.what;
    EXPECT_EQ(got.y, c.want.y) << c.what;
    EXPECT_EQ(got.width, c.want.width) << c.what;
    EXPECT_EQ(got.height, c.want.height) << c.what;
  }
}

TEST(FloatingWindows, PropertiesOfTheTwoKinds) {
  const auto f = floating_window_config("dictation_card", "src/notetaker/card.html", 360, 112);
  EXPECT_EQ(f.label, "dictation_card");
  EXPECT_EQ(f.page, "src/notetaker/card.html");
  EXPECT_EQ(f.title, "Orvak");
  EXPECT_EQ(f.width, 360);
  EXPECT_EQ(f.height, 112);
  EXPECT_TRUE(f.resizable);  // GTK's sizing, see floating.h
  EXPECT_FALSE(f.minimizable);
  EXPECT_FALSE(f.maximizable);
  EXPECT_FALSE(f.decorations);
  EXPECT_TRUE(f.transparent);
  EXPECT_TRUE(f.always_on_top);
  EXPECT_TRUE(f.skip_taskbar);
  EXPECT_FALSE(f.shadow);
  EXPECT_FALSE(f.visible);
  EXPECT_FALSE(f.focus);
  EXPECT_TRUE(f.focusable);
  EXPECT_TRUE(f.sticky);
  EXPECT_EQ(f.min_width, 0);

  const auto p = panel_window_config();
  EXPECT_EQ(p.label, "notetaker_panel");
  EXPECT_EQ(p.page, "src/notetaker/panel.html");
  EXPECT_EQ(p.title, "Live notes");
  EXPECT_EQ(p.width, 360);
  EXPECT_EQ(p.height, 640);
  // 300 x 360 is also a size that the remembered geometry test accepts, so a window shrunk to its
  // minimum can still be restored. Change the two together.
  EXPECT_EQ(p.min_width, 300);
  EXPECT_EQ(p.min_height, 360);
  EXPECT_TRUE(p.resizable);
  EXPECT_TRUE(p.minimizable);
  EXPECT_TRUE(p.maximizable);
  EXPECT_TRUE(p.decorations);
  EXPECT_FALSE(p.transparent);
  EXPECT_FALSE(p.always_on_top);
  EXPECT_FALSE(p.skip_taskbar);
  EXPECT_TRUE(p.shadow);
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(p.focus);
  EXPECT_TRUE(p.focusable);
  EXPECT_FALSE(p.sticky);
  EXPECT_FALSE(p.data_dir.has_value());  // not portable
  // Damaged sizes never reach an undefined conversion.
  const auto huge = floating_window_config("w", "p", 1e300, kNaN);
  // Converting a double outside the range of int is undefined in C++, so the value is limited
  // first: 1e300 becomes the largest int and NaN becomes 1.
  EXPECT_EQ(huge.width, std::numeric_limits<int>::max());
  EXPECT_EQ(huge.height, 1);
}

// A region does not prevent a match, as de-DE gives the German title, and an unknown language
// falls back to the English one, which the call without an argument gives too.
TEST(PanelWindow, TitledInTheInterfaceLanguage) {
  EXPECT_EQ(panel_window_config(std::string_view("de-DE")).title, "Live-Notizen");
  EXPECT_EQ(panel_window_config(std::string_view("fr")).title, "Notes en direct");
  EXPECT_EQ(panel_window_config(std::string_view("x-klingon")).title, "Live notes");
}

TEST(FloatingWindows, PortableModeKeepsWebViewDataInThePortableFolder) {
  // set_portable_data_dir takes no object, so its effect belongs to the whole process. Run in this
  // one, it could give the panel a data_dir where PropertiesOfTheTwoKinds expects none, depending
  // on the order of the tests.
  ORVAK_IN_FRESH_PROCESS({
    ASSERT_TRUE(orvak::portable::set_portable_data_dir(std::filesystem::path("/portable/Data")));
    EXPECT_EQ(floating_window_config("w", "p", 10, 10).data_dir, std::optional<std::string>("/portable/Data/webview"));
    EXPECT_EQ(panel_window_config().data_dir, std::optional<std::string>("/portable/Data/webview"));
  });
}
