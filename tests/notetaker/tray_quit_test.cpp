// The tray's Quit while a meeting records: the meeting is stopped (its tracks finished and
// handed to processing) before the event loop ends.
#include <gtest/gtest.h>

#include "app/tray.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::NotetakerRig;

namespace {

class QuitTray final : public app::TrayHost {
public:
  std::function<void()> on_quit;
  int quits = 0;
  bool system_uses_light_theme() override { return false; }
  Status<> create_tray(const std::filesystem::path&, const std::string&, std::function<void()>) override { return done; }
  Status<> set_tray_icon(const std::filesystem::path&) override { return done; }
  Status<> set_tray_visible(bool) override { return done; }
  void set_tray_menu(std::vector<app::TrayMenuEntry>, std::function<void(const std::string&)>) override {}
  bool has_monitor() override { return false; }
  void quit() override {
    ++quits;
    if (on_quit) on_quit();
  }
};

TEST(TrayQuit, StopsTheMeetingThenEndsTheLoop) {
  NotetakerRig rig;
  rig.write_settings(consenting());
  auto n = rig.make(rig.services());
  ASSERT_NE(n, nullptr);
  rig.app.manage_once(n);
  auto id = n->start_meeting(std::string("Until quit"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  QuitTray tray;
  bool recording_at_quit = true;
  tray.on_quit = [&] { recording_at_quit = n->is_recording(); };
  app::quit_from_tray(rig.app, tray);
  EXPECT_EQ(tray.quits, 1);
  EXPECT_FALSE(recording_at_quit);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "data" / "notetaker" / "recordings" / *id / "me.wav"));
  ASSERT_TRUE(rig.processed(*n, *id));

  // Without a meeting the loop just ends.
  app::quit_from_tray(rig.app, tray);
  EXPECT_EQ(tray.quits, 2);
}

}  // namespace
