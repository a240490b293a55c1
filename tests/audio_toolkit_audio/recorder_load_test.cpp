// The recorder keeps every sample when it gets less of the machine than real time needs: a
// worker slower than the sound, and a dictation while every core is busy with other work; and
// a worker held away from its ring keeps what the ring held, and counts what it lost.

#include <gtest/gtest.h>

#include <mutex>

#include "audio_toolkit/audio/recorder.h"
#include "tests/support/busy_cores.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/wait.h"
#include "utils/hold_point.h"

using namespace orvak;
using namespace orvak::audio_toolkit::audio;
using namespace std::chrono_literals;

namespace {

// What the recording handed on, its silence left out.
struct Kept {
  std::mutex mutex;
  std::vector<int16_t> sound;
  void add(std::span<const float> s) {
    auto v = test::without_silence(s);
    std::lock_guard lock(mutex);
    sound.insert(sound.end(), v.begin(), v.end());
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return sound.size();
  }
};

bool audio_flows(Receiver<Unit>& rx) {
  Unit u;
  return rx.recv_for(30s, u) == RecvStatus::message;
}

// Whether `got` is `fed` exactly; else where they first differ, for the failure message.
testing::AssertionResult same_sound(const std::vector<int16_t>& got, const std::vector<int16_t>& fed) {
  size_t i = 0;
  while (i < got.size() && i < fed.size() && got[i] == fed[i]) ++i;
  if (i == got.size() && i == fed.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "kept " << got.size() << " of " << fed.size()
                                     << " samples of sound; the first difference is at sample " << i;
}

}  // namespace

// Each step of the recording's processing that holds sound waits until the microphone has taken three times as
// much sound as the step holds: the worker runs at a third of real time for as long as the
// sound lasts. Six seconds of sound leave the worker four seconds behind.
TEST(RecorderUnderLoad, AWorkerSlowerThanTheSoundLosesNothing) {
  test::PulseMic mic(16000);
  AudioRecorder r;
  Kept kept;
  std::atomic<bool> fed_all{false};
  uint64_t paced = 0;  // worker thread only
  r.with_sample_callback([&](std::span<const float> s) {
    auto sound = test::without_silence(s);  // the silence before the sound passes at once
    paced += 3 * sound.size();
    if (!sound.empty()) test::wait_until([&] { return fed_all.load() || mic.played() >= paced; }, 60s);
    kept.add(s);
  });
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  auto ready = r.start(0);
  ASSERT_TRUE(ready && audio_flows(ready.value()));
  const auto sound = test::make_unsilent_sound(6 * 16000);
  mic.play(sound);
  ASSERT_TRUE(mic.wait_played());
  fed_all = true;
  ASSERT_TRUE(test::wait_until([&] { return kept.size() >= sound.size(); }, 60s)) << kept.size();
  auto samples = r.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  r.close();
  EXPECT_EQ(r.dropped_in_last_recording(), 0u);
  EXPECT_TRUE(same_sound(test::without_silence(*samples), sound));
  // The worker was seconds behind the sound, yet the ring never held more than a small part
  // of that: the worker takes what the ring holds before it processes.
  const RecordingStats st = r.last_recording_stats();
  EXPECT_GT(st.peak_backlog, 16000u);
  EXPECT_LT(st.peak_ring_fill, st.peak_backlog);
}

// A 30 s dictation in real time while every core is saturated by spinning threads.
TEST(RecorderUnderLoad, ADictationWithEveryCoreBusyKeepsEverySample) {
  test::PulseMic mic(16000);
  AudioRecorder r;
  Kept kept;
  r.with_sample_callback([&](std::span<const float> s) { kept.add(s); });
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  test::BusyCores busy(1, 240s);
  auto ready = r.start(0);
  ASSERT_TRUE(ready && audio_flows(ready.value()));
  const auto sound = test::make_unsilent_sound(30 * 16000);
  mic.play(sound);
  ASSERT_TRUE(mic.wait_played(180s));
  ASSERT_TRUE(test::wait_until([&] { return kept.size() >= sound.size(); }, 60s)) << kept.size();
  auto samples = r.stop();
  busy.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  r.close();
  EXPECT_EQ(r.dropped_in_last_recording(), 0u);
  EXPECT_TRUE(same_sound(test::without_silence(*samples), sound));
  const RecordingStats st = r.last_recording_stats();
  RecordProperty("worst_delay_ms", static_cast<int>(1000 * st.peak_ring_fill / std::max(st.sample_rate, 1u)));
  RecordProperty("backlog_ms", static_cast<int>(1000 * st.peak_backlog / std::max(st.sample_rate, 1u)));
}

// A microphone that hands on three times what the ring holds at once while the worker is held
// away from the ring (the test's hold point, as a stalled worker would be): what does not fit
// is dropped and counted, and what was kept is the sound in its order, with a gap.
TEST(RecorderUnderLoad, AWorkerHeldFromItsRingKeepsWhatTheRingHeldAndCountsTheLoss) {
  test::PulseMic mic(16000);
  test::LogCapture logs;
  AudioRecorder r;
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  auto ready = r.start(0);
  ASSERT_TRUE(ready && audio_flows(ready.value()));
  utils::set_hold_point(kDrainHoldPoint, true);
  const auto sound = test::make_unsilent_sound(3 * kRingSeconds * 16000);
  mic.burst(sound);
  const bool played = mic.wait_played(120s);
  const bool dropped = test::wait_until([&] { return logs.contains("Microphone capture ring dropped"); }, 60s);
  utils::set_hold_point(kDrainHoldPoint, false);
  ASSERT_TRUE(played);
  ASSERT_TRUE(dropped) << "the ring took the burst while the worker was held";
  auto samples = r.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  r.close();
  const auto kept = test::without_silence(*samples);
  EXPECT_LT(kept.size(), sound.size());
  // At least what the ring held of it (the audio server may drop more of a burst itself).
  EXPECT_GE(kept.size(), sound.size() / 6);
  EXPECT_GT(r.dropped_in_last_recording(), 0u);
  EXPECT_TRUE(logs.contains("Active recording completed after dropping"));
  size_t at = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    while (at < sound.size() && sound[at] != kept[i]) ++at;
    ASSERT_LT(at, sound.size()) << "kept sample " << i << " is not the sound's next";
    ++at;
  }
}
