// A meeting recorded while every core is saturated by other work: the microphone track keeps
// every sample spoken, and the tracks have the recording's length.

#include <gtest/gtest.h>

#include "notetaker/capture/pulse_capture_devices.h"
#include "notetaker/capture/run_capture.h"
#include "tests/notetaker_capture/capture_run.h"
#include "tests/notetaker_capture/wav_check.h"
#include "tests/support/busy_cores.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker::capture;
using namespace std::chrono_literals;

namespace {

struct LoadedMeeting : orvak::notetaker::capture::test::CaptureRun {
  PulseCaptureDevices devices;
  orvak::test::TempDir dir;

  LoadedMeeting() {
    shared.clock = std::make_shared<CaptureClock>();
    shared.me_live->enabled = true;  // the test takes the live samples, as the live transcript would
    start(devices, dir.path());
  }
  ~LoadedMeeting() { join(); }
};

using PulseCaptureUnderLoad = orvak::test::PrivatePulseSuite<>;

}  // namespace

TEST_F(PulseCaptureUnderLoad, ATwoMinuteMeetingWithEveryCoreBusyKeepsEverySample) {
  add_speaker(44100);
  orvak::test::PulseMic mic(48000);
  use_microphone(mic);
  orvak::test::BusyCores busy(1, 280s);
  LoadedMeeting m;
  ASSERT_TRUE(m.opened());
  const auto sound = orvak::test::make_unsilent_sound(120 * 48000);
  mic.play(sound);
  ASSERT_TRUE(mic.wait_played(240s));
  // Stopped once the last of the sound has reached the track (the live buffer gets what the
  // track gets).
  size_t live_sound = 0;
  ASSERT_TRUE(orvak::test::wait_until(
      [&] {
        live_sound += orvak::test::without_silence(m.shared.me_live->take()).size();
        return live_sound >= sound.size();
      },
      60s))
      << live_sound;
  auto& outcome = m.stop();
  busy.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  const double recorded = static_cast<double>(outcome->duration_ms) / 1000.0;

  const auto me = orvak::notetaker::capture::test::read_track(outcome->me_path).samples();
  const auto kept = orvak::test::without_silence(me);
  size_t same = 0;
  while (same < kept.size() && same < sound.size() && kept[same] == sound[same]) ++same;
  EXPECT_EQ(kept.size(), sound.size());
  EXPECT_EQ(same, sound.size()) << "the first difference is at sample " << same;

  // The pipe microphone's feeder catches up after it waited for a core, so at moments that
  // device delivers faster than real time and its track may run ahead; the output's monitor
  // keeps the server's time, and its track has the recording's length.
  EXPECT_GE(static_cast<double>(me.size()), 48000.0 * recorded - 24000.0);
  ASSERT_TRUE(outcome->them_path);
  const auto them = orvak::notetaker::capture::test::read_track(*outcome->them_path).samples();
  EXPECT_GE(static_cast<double>(them.size()), 44100.0 * recorded - 22050.0);
  EXPECT_LE(static_cast<double>(them.size()), 44100.0 * (recorded + 0.3));
}
