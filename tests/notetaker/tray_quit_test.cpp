// The tray's Quit while a meeting records: the meeting is stopped (its tracks finished and
// handed to processing) before the event loop ends.
#include <gtest/gtest.h>

#include "app/tray_actions.h"
#include "tests/support/fake_tray_host.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::NotetakerRig;

namespace {

using QuitTray = orvak::test::FakeTrayHost;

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
