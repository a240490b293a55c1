// The tray's Quit while a meeting records: the meeting is stopped (its tracks finished and
// handed to processing) before the event loop ends.
#include <gtest/gtest.h>

#include "app/tray_actions.h"
#include "tests/support/fake_tray_host.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/wait.h"

#include <atomic>
#include <thread>

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::consenting;
using orvak::notetaker::test::NotetakerRig;

namespace {

using QuitTray = orvak::test::FakeTrayHost;

TEST(TrayQuit, StopsTheMeetingThenEndsTheLoop) {
  NotetakerRig rig;
  // The recording is kept after its processing, which may finish before the check below.
  auto settings = consenting();
  settings.keep_audio = true;
  rig.write_settings(settings);
  auto n = rig.make(rig.services());
  ASSERT_NE(n, nullptr);
  rig.app.manage_once(n);
  auto id = n->start_meeting(std::string("Until quit"), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  QuitTray tray;
  std::atomic<bool> recording_at_quit{true};
  std::atomic<bool> stopped_elsewhere{false};
  std::atomic<bool> quit{false};
  const auto caller = std::this_thread::get_id();
  tray.on_quit = [&] {
    recording_at_quit = n->is_recording();
    // The headless shell runs main-thread work where it is posted: on the stopping thread.
    stopped_elsewhere = std::this_thread::get_id() != caller;
    quit = true;
  };
  app::quit_from_tray(rig.app, tray);
  // The stop does not hold the caller (the GTK loop): it ends the loop when it is done.
  ASSERT_TRUE(orvak::test::wait_until([&] { return quit.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(tray.quits, 1);
  EXPECT_TRUE(stopped_elsewhere);
  EXPECT_FALSE(recording_at_quit);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "data" / "notetaker" / "recordings" / *id / "me.wav"));
  ASSERT_TRUE(rig.processed(*n, *id));

  // Without a meeting the loop just ends.
  app::quit_from_tray(rig.app, tray);
  EXPECT_EQ(tray.quits, 2);
}

}  // namespace
