// The notetaker's windows in the real `orvak` under Xvfb, driven through the test control
// socket on the main page as the front end would, with a private PulseAudio: another program
// recording the microphone as a meeting program brings the corner popup, which its command
// closes; a recording shows the widget on its saved edge, which moves when the settings move
// it; the live-notes panel opens at its saved geometry, remembers a move, hides and reopens
// there. Geometry and map state are read from the X server.
#include <nlohmann/json.hpp>

#include "notetaker/settings/notetaker_settings.h"
#include "notetaker/widget.h"
#include "notetaker/windows/windows.h"
#include "overlay/placement.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/x11_property.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvak::notetaker::settings::WidgetPosition;
using orvak::test::wait_until;
using orvak::test::X11Rect;
namespace ntw = orvak::notetaker::windows;

namespace {

class NotetakerDesktop : public orvak::test::PrivatePulseSuite<orvak::test::ControlledDesktop> {
protected:
  void SetUp() override {
    PrivatePulseSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A speaker to capture the other side from and a microphone that is not a monitor.
    add_speaker();
    load({"module-null-source", "source_name=mic"});
    server->pactl({"set-default-source", "mic"});
    const fs::path folder = data_dir() / "notetaker";
    fs::create_directories(folder);
    ASSERT_TRUE(orvak::notetaker::settings::write_settings_file(folder, initial_settings()));
    orvak::test::write_file(folder / ntw::kPanelFileName, ntw::panel_frame_json(200, 150, 360, 480));
  }

  static orvak::notetaker::settings::NotetakerSettings initial_settings() {
    orvak::notetaker::settings::NotetakerSettings s;
    s.consent_acknowledged = true;
    s.widget_position = WidgetPosition::bottom;
    s.widget_offset = 0.5;
    s.show_live_panel = false;  // the panel opens only when the test asks
    s.auto_stop = false;
    s.pause_music = false;
    return s;
  }

  // The X window of the application's window `label` once it is listed; 0 when it never is.
  unsigned long xid_of(const std::string& label) {
    unsigned long xid = 0;
    wait_until([&] {
      auto listed = control->windows();
      for (const auto& w : listed.value)
        if (w["label"] == label) xid = w["xid"].get<unsigned long>();
      return xid != 0;
    });
    return xid;
  }
  json invoke(const std::string& name, const json& args = json::object()) {
    auto answer = control->invoke("main", name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.error;
    return answer.value;
  }
  static bool shown_at(unsigned long xid, const X11Rect& want) {
    return wait_until([&] { return orvak::test::x11_window_viewable(xid) && orvak::test::x11_window_rect(xid) == want; });
  }
  static bool hidden(unsigned long xid) {
    return wait_until([&] { return !orvak::test::x11_window_viewable(xid); });
  }
};

std::string rect_text(unsigned long xid) {
  auto r = orvak::test::x11_window_rect(xid);
  return r ? std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
                 std::to_string(r->height)
           : "none";
}

X11Rect widget_rect(const orvak::notetaker::WidgetArea& area, WidgetPosition edge, double offset) {
  const auto size = orvak::notetaker::widget_size(edge, false);
  const auto at = orvak::notetaker::widget_origin(area, edge, offset, size);
  return {orvak::overlay::round_pixels(at.x), orvak::overlay::round_pixels(at.y), static_cast<int>(size.width),
          static_cast<int>(size.height)};
}

TEST_F(NotetakerDesktop, PopupWidgetAndPanelStandWhereTheyBelong) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Xvfb has no panels: the work area is the whole screen, at scale 1.
  const auto screen = orvak::test::x11_screen_rect();
  ASSERT_TRUE(screen);
  const orvak::overlay::LogicalRect area{0, 0, static_cast<double>(screen->width), static_cast<double>(screen->height)};

  // A call: another program records the microphone as Zoom; the detector offers it in the corner.
  {
    orvak::test::ChildProcess call("/usr/bin/parecord", {"--raw", "-d", "mic", "/dev/null"},
                                   {{"PULSE_PROP", "application.process.binary=zoom"}}, dir.path());
    ASSERT_TRUE(wait_until([&] { return invoke("notetaker_popup_data").is_object(); }, 60s)) << out();
    const json popup = invoke("notetaker_popup_data");
    EXPECT_EQ(popup["kind"], "detected");
    EXPECT_EQ(popup["app"], "Zoom");
    const unsigned long xid = xid_of(ntw::kPopupLabel);
    ASSERT_NE(xid, 0u);
    const auto [x, y] = ntw::popup_origin(area);
    EXPECT_TRUE(shown_at(xid, {static_cast<int>(x), static_cast<int>(y), 420, 64})) << rect_text(xid);

    EXPECT_EQ(invoke("notetaker_dismiss_popup"), nullptr);
    EXPECT_TRUE(hidden(xid));
    EXPECT_EQ(invoke("notetaker_popup_data"), nullptr);
    call.terminate();
  }

  // A recording shows the widget on its saved edge; a settings save moves it to the new spot.
  ASSERT_TRUE(invoke("notetaker_start", {{"title", "Desk check"}}).is_string());
  const orvak::notetaker::WidgetArea wa{area.x, area.y, area.width, area.height};
  const unsigned long widget = xid_of(orvak::notetaker::kWidgetLabel);
  ASSERT_NE(widget, 0u);
  EXPECT_TRUE(shown_at(widget, widget_rect(wa, WidgetPosition::bottom, 0.5))) << rect_text(widget);
  json s = invoke("notetaker_get_settings");
  s["widget_position"] = "left";
  s["widget_offset"] = 0.25;
  invoke("notetaker_save_settings", {{"settings", s}});
  EXPECT_TRUE(shown_at(widget, widget_rect(wa, WidgetPosition::left, 0.25))) << rect_text(widget);

  // The panel opens where it was last, remembers a move once it settles, and hides and comes
  // back there through its commands.
  const fs::path file = data_dir() / "notetaker" / ntw::kPanelFileName;
  invoke("notetaker_show_panel");
  const unsigned long panel = xid_of("notetaker_panel");
  ASSERT_NE(panel, 0u);
  EXPECT_TRUE(shown_at(panel, {200, 150, 360, 480})) << rect_text(panel);
  ASSERT_TRUE(orvak::test::x11_move_window(panel, 260, 170));
  const std::string moved = ntw::panel_frame_json(260, 170, 360, 480);
  EXPECT_TRUE(wait_until([&] { return orvak::test::read_file(file) == moved; })) << orvak::test::read_file(file);
  const X11Rect there{260, 170, 360, 480};
  invoke("notetaker_toggle_panel");
  EXPECT_TRUE(hidden(panel));
  invoke("notetaker_toggle_panel");
  EXPECT_TRUE(shown_at(panel, there)) << rect_text(panel);
  invoke("notetaker_hide_panel");
  EXPECT_TRUE(hidden(panel));
  invoke("notetaker_show_panel");
  EXPECT_TRUE(shown_at(panel, there)) << rect_text(panel);
  EXPECT_EQ(orvak::test::read_file(file), moved);

  invoke("notetaker_stop");
}

// On a German or French desktop the saved offset reads as written: the widget stands where the
// settings put it, also after a save, instead of at the start of its edge.
TEST_F(NotetakerDesktop, TheWidgetKeepsItsSpotOnADecimalCommaDesktop) {
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(locale);
    extra_env["LC_ALL"] = locale;
    ASSERT_NO_FATAL_FAILURE(start());
    const auto screen = orvak::test::x11_screen_rect();
    ASSERT_TRUE(screen);
    const orvak::notetaker::WidgetArea wa{0, 0, static_cast<double>(screen->width), static_cast<double>(screen->height)};
    ASSERT_TRUE(invoke("notetaker_start", {{"title", "Desk check"}}).is_string());
    const unsigned long widget = xid_of(orvak::notetaker::kWidgetLabel);
    ASSERT_NE(widget, 0u);
    EXPECT_TRUE(shown_at(widget, widget_rect(wa, WidgetPosition::bottom, 0.5))) << rect_text(widget);
    json s = invoke("notetaker_get_settings");
    EXPECT_EQ(s["widget_offset"], 0.5);
    s["widget_position"] = "right";
    s["widget_offset"] = 0.75;
    invoke("notetaker_save_settings", {{"settings", s}});
    EXPECT_TRUE(shown_at(widget, widget_rect(wa, WidgetPosition::right, 0.75))) << rect_text(widget);
    EXPECT_EQ(invoke("notetaker_get_settings")["widget_offset"], 0.75);
    invoke("notetaker_stop");
    control.reset();
    stop();
    // The next locale starts from the same saved spot.
    ASSERT_TRUE(orvak::notetaker::settings::write_settings_file(data_dir() / "notetaker", initial_settings()));
  }
}

}  // namespace
