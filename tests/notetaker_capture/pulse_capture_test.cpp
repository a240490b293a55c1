// The meeting capture on a PulseAudio server of this program's own: a pipe microphone and a
// null sink as the defaults, speech spoken into both at known times.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio_toolkit/audio/pulse_playback.h"
#include "notetaker/capture/pulse_capture_devices.h"
#include "notetaker/capture/run_capture.h"
#include "notetaker/process/speech_regions.h"
#include "notetaker/process/wav_loader.h"
#include "tests/notetaker_capture/capture_run.h"
#include "tests/notetaker_capture/wav_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_pulse_suite.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::notetaker::capture;
using namespace std::chrono_literals;
using orvak::notetaker::capture::test::read_track;
namespace process = orvak::notetaker::process;

namespace {

struct Running : orvak::notetaker::capture::test::CaptureRun {
  PulseCaptureDevices devices;
  orvak::test::TempDir dir;

  Running() {
    shared.clock = std::make_shared<CaptureClock>();
    start(devices, dir.path());
  }
  ~Running() { join(); }
  Result<CaptureOutcome>& finish() { return stop(); }
  double recorded_seconds() const { return std::chrono::duration<double>(shared.clock->elapsed()).count(); }
};

using PulseCapture = orvak::test::PrivatePulseSuite<>;

// Where the sound of a phrase starts inside its own samples (espeak leads with silence).
size_t first_sound(const std::vector<int16_t>& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 300) return i;
  }
  return 0;
}

// The recording time at which a phrase started to play (`at`, steady), its lead-in skipped:
// the clock's own position of that instant, which a busy machine cannot skew as it could two
// separate readings of the clock and of the time now.
double recording_time_of(const Running& r, std::chrono::steady_clock::time_point at, double lead_in) {
  const auto position = r.shared.clock->position_of(at);
  EXPECT_TRUE(position) << "the phrase started to play during a pause";
  return std::chrono::duration<double>(position.value_or(std::chrono::nanoseconds(0))).count() + lead_in;
}

void wait_recording_time(const Running& r, double seconds) {
  orvak::test::wait_until([&] { return r.recorded_seconds() >= seconds; }, 30s);
}

TEST_F(PulseCapture, TwoTracksOnOneClockWithAPause) {
  add_speaker(44100);
  orvak::test::PulseMic mic(48000, orvak::test::PulseMic::Pipe::Short);
  use_microphone(mic);
  const auto hello = orvak::test::make_speech("hello there, how are you", 48000);
  const auto them_speech = orvak::test::make_speech("the quarterly numbers look fine", 44100);
  // An idle null sink hands the first stream on its monitor a burst of up to half a second
  // of silence (its rendering block before it knew of a low-latency reader); a monitor stream
  // that already runs takes that, so the recording sees the sink as a running device.
  PulseCaptureDevices warm_devices;
  ASSERT_TRUE(warm_devices.default_microphone());
  auto [warm_tx, warm_rx] = make_channel<CaptureChunk>();
  auto warm = warm_devices.open("spk", CaptureChannel::Them, warm_tx);
  ASSERT_TRUE(warm) << warm.error();
  CaptureChunk first;
  ASSERT_EQ(warm_rx.recv_for(5s, first), RecvStatus::message);
  Running r;
  ASSERT_TRUE(r.opened());
  std::vector<double> me_at, them_at;  // recording times of the phrases' first sound

  wait_recording_time(r, 1.0);
  mic.play(hello);
  ASSERT_TRUE(orvak::test::wait_until([&] { return mic.play_started_at().has_value(); }));
  me_at.push_back(recording_time_of(r, *mic.play_started_at(), first_sound(hello) / 48000.0));

  wait_recording_time(r, 2.0);
  auto speaker = audio_toolkit::audio::pulse::OutputStream::open("spk");
  ASSERT_TRUE(speaker) << speaker.error();
  auto played = std::chrono::steady_clock::now();
  ASSERT_TRUE((*speaker)->play(orvak::test::to_float(them_speech), 44100, 1, 1.0f));
  them_at.push_back(recording_time_of(r, played, first_sound(them_speech) / 44100.0));
  ASSERT_TRUE(orvak::test::wait_until([&] { return (*speaker)->all_written(); }, 20s));
  ASSERT_TRUE(mic.wait_played());

  wait_recording_time(r, 5.0);
  r.shared.clock->pause(std::chrono::steady_clock::now());
  auto paused_at = std::chrono::steady_clock::now();
  orvak::test::wait_until([&] { return std::chrono::steady_clock::now() - paused_at >= 2s; }, 5s);
  r.shared.clock->resume(std::chrono::steady_clock::now());

  // After the pause the same moment on both sides.
  wait_recording_time(r, 5.5);
  speaker = audio_toolkit::audio::pulse::OutputStream::open("spk");
  ASSERT_TRUE(speaker) << speaker.error();
  mic.play(hello);
  played = std::chrono::steady_clock::now();
  ASSERT_TRUE((*speaker)->play(orvak::test::to_float(them_speech), 44100, 1, 1.0f));
  them_at.push_back(recording_time_of(r, played, first_sound(them_speech) / 44100.0));
  ASSERT_TRUE(orvak::test::wait_until([&] { return mic.play_started_at().has_value(); }));
  me_at.push_back(recording_time_of(r, *mic.play_started_at(), first_sound(hello) / 48000.0));
  ASSERT_TRUE(mic.wait_played());

  wait_recording_time(r, 8.0);
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome) << outcome.error();
  const double recorded = static_cast<double>(outcome->duration_ms) / 1000.0;
  EXPECT_GE(recorded, 8.0);
  ASSERT_TRUE(outcome->them_path);
  EXPECT_FALSE(outcome->notice);

  struct Track {
    std::filesystem::path path;
    uint32_t rate;
    std::vector<double> phrases;
  };
  for (const Track& t : {Track{outcome->me_path, 48000, me_at}, Track{*outcome->them_path, 44100, them_at}}) {
    auto file = read_track(t.path);
    EXPECT_EQ(file.rate(), t.rate);
    const double samples = static_cast<double>(file.samples().size());
    EXPECT_EQ(file.data_size(), file.samples().size() * 4);
    EXPECT_GE(samples, t.rate * recorded - t.rate / 2.0) << t.path;
    EXPECT_LE(samples, t.rate * (recorded + 0.3)) << t.path;

    auto audio16k = orvak::notetaker::process::load_wav_resampled_16k(t.path);
    ASSERT_TRUE(audio16k) << audio16k.error();
    auto regions = process::find_speech_regions(*audio16k);
    ASSERT_EQ(regions.size(), t.phrases.size()) << t.path;
    for (size_t i = 0; i < regions.size(); ++i) {
      const double start = static_cast<double>(regions[i].start + process::kRegionPadding) / 16000.0;
      // The test's own feeders may start a phrase late on a busy machine (a third of a second was
      // seen at load 25-50); a track off the recording's clock is off by the 2 s pause.
      EXPECT_NEAR(start, t.phrases[i], 0.5) << t.path << " phrase " << i;
      RecordProperty(t.path.stem().string() + "_phrase_" + std::to_string(i) + "_off_ms",
                     static_cast<int>(std::lround((start - t.phrases[i]) * 1000)));
    }
  }
}

TEST_F(PulseCapture, ASuspendedSinkDropsTheSystemLevel) {
  add_speaker(48000);
  orvak::test::PulseMic mic(16000);
  use_microphone(mic);
  auto speaker = audio_toolkit::audio::pulse::OutputStream::open("spk");
  ASSERT_TRUE(speaker);
  Running r;
  ASSERT_TRUE(r.opened());
  auto tone = orvak::test::to_float(orvak::test::make_tone(440, 20, 48000));
  ASSERT_TRUE((*speaker)->play(tone, 48000, 1, 1.0f));
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->system_level.load() > 0.5f; }));
  ASSERT_EQ(server->pactl({"suspend-sink", "spk", "1"}), 0);
  const auto suspended = std::chrono::steady_clock::now();
  // The half-second check clears the level once no chunk arrives.
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->system_level.load() == 0.0f; }, 5s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - suspended).count();
  RecordProperty("system_level_zero_after_ms", static_cast<int>(took * 1000));
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome);
  // The silent stretch was filled to the clock.
  EXPECT_GE(read_track(*outcome->them_path).samples().size(), 48000 * (outcome->duration_ms / 1000.0) - 24000);
  server->pactl({"suspend-sink", "spk", "0"});
}

TEST_F(PulseCapture, AMonitorAsTheDefaultSourceIsNoMicrophone) {
  add_speaker();
  ASSERT_EQ(server->pactl({"set-default-source", "spk.monitor"}), 0);
  Running r;
  auto opened = r.opened();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No microphone found");
  auto& outcome = r.finish();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "me.wav"));
}

TEST_F(PulseCapture, WithoutADefaultSinkOnlyTheMicrophoneIsRecorded) {
  orvak::test::PulseMic mic(16000);
  use_microphone(mic);
  Running r;
  ASSERT_TRUE(r.opened());
  wait_recording_time(r, 0.3);
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->them_path);
  EXPECT_EQ(outcome->notice, "No audio output device found; only your microphone was recorded.");
  EXPECT_FALSE(std::filesystem::exists(r.dir / "them.wav"));
  EXPECT_EQ(read_track(outcome->me_path).rate(), 16000u);
}

TEST_F(PulseCapture, AMicrophoneUnpluggedMidRecordingIsLoggedAndFilledToTheClock) {
  add_speaker();
  orvak::test::LogCapture logs;
  orvak::test::PulseMic mic(48000);
  use_microphone(mic);
  Running r;
  ASSERT_TRUE(r.opened());
  wait_recording_time(r, 0.5);
  mic.disconnect();
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs.contains("Notetaker stream error: "); }));
  std::string line;
  for (const auto& rec : logs.of(std::string(kLogTarget))) {
    if (rec.message.rfind("Notetaker stream error: ", 0) == 0) line = rec.message;
  }
  EXPECT_GT(line.size(), std::string("Notetaker stream error: ").size()) << "the server's text is missing";
  wait_recording_time(r, 2.0);
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome);
  const double recorded = static_cast<double>(outcome->duration_ms) / 1000.0;
  EXPECT_GE(read_track(outcome->me_path).samples().size(), 48000 * recorded - 24000);
}

TEST_F(PulseCapture, A24BitMicrophoneRecords) {
  add_speaker();
  // A microphone whose own format is packed 24-bit: a virtual source over a 24-bit sink.
  load({"module-null-sink", "sink_name=wire", "format=s24le", "rate=44100", "channels=1"});
  load({"module-remap-source", "source_name=mic24", "master=wire.monitor", "format=s24le", "rate=44100",
        "channels=1"});
  ASSERT_EQ(server->pactl({"set-default-source", "mic24"}), 0);
  auto info = audio_toolkit::audio::pulse::source_info("mic24");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->format, audio_toolkit::audio::SampleFormat::I24);
  ASSERT_FALSE(info->is_monitor);
  Running r;
  ASSERT_TRUE(r.opened());
  auto wire = audio_toolkit::audio::pulse::OutputStream::open("wire");
  ASSERT_TRUE(wire);
  ASSERT_TRUE((*wire)->play(orvak::test::to_float(orvak::test::make_tone(300, 1.0, 44100, 0.5)), 44100, 1, 1.0f));
  ASSERT_TRUE(orvak::test::wait_until([&] { return r.shared.levels->last_mic_sound_ms.load() > 0; }));
  ASSERT_TRUE(orvak::test::wait_until([&] { return (*wire)->all_written(); }));
  wait_recording_time(r, r.recorded_seconds() + 1.0);
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome) << outcome.error();
  auto file = read_track(outcome->me_path);
  EXPECT_EQ(file.rate(), 44100u);
  float peak = 0;
  for (float x : file.samples()) peak = std::max(peak, std::abs(x));
  EXPECT_NEAR(peak, 0.5f, 0.05f);
}

// A headset whose clock runs 0.3 % fast hands on 0.3 % more samples than the recording's time
// (0.18 s a minute) through the real server: the track loses single samples spread through
// the sound for it, never a run of them, and what it kept is the sound itself. How close the
// track then stays to the recording's length is a matter for the tests with a clock of their
// own: on a busy machine this pipe's timing jumps whenever its feeder waits for a core (its
// track may then run ahead, as the loaded meeting's does), and the track is left alone then.
TEST_F(PulseCapture, AMicrophoneWhoseClockRunsFastLosesSingleSamplesOnly) {
  add_speaker(44100);
  orvak::test::PulseMic mic(48000, orvak::test::PulseMic::Pipe::Short);
  use_microphone(mic);
  mic.set_clock_error(3000);
  Running r;
  r.shared.me_live->enabled = true;  // the test takes the live samples, as the live transcript would
  ASSERT_TRUE(r.opened());
  const auto sound = orvak::test::make_unsilent_sound(60 * 48000);
  mic.play(sound);
  ASSERT_TRUE(mic.wait_played(240s));
  // Stopped once the last of the sound has reached the track (the live buffer gets what the
  // track gets): its last sample, or the one before when the last was left out.
  std::vector<int16_t> live;
  ASSERT_TRUE(orvak::test::wait_until(
      [&] {
        const auto taken = orvak::test::without_silence(r.shared.me_live->take());
        live.insert(live.end(), taken.begin(), taken.end());
        return live.size() >= sound.size() - sound.size() / 200 &&
               (live.back() == sound.back() || live.back() == sound[sound.size() - 2]);
      },
      60s))
      << live.size();
  auto& outcome = r.finish();
  ASSERT_TRUE(outcome) << outcome.error();
  const double recorded = static_cast<double>(outcome->duration_ms) / 1000.0;
  const auto me = read_track(outcome->me_path).samples();
  EXPECT_GE(static_cast<double>(me.size()), 48000.0 * recorded - 24000.0);
  // What was kept of the sound is the sound itself, with single samples left out (or, where
  // the server's timing wandered, put in) here and there, never two together.
  const auto kept = orvak::test::without_silence(me);
  size_t at = 0, changed = 0, apart = 2;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (at < sound.size() && kept[i] == sound[at]) {
      ++at;
      ++apart;
      continue;
    }
    const bool left_out = at + 1 < sound.size() && kept[i] == sound[at + 1];
    const bool put_in = at < sound.size() && i + 1 < kept.size() && kept[i + 1] == sound[at];
    if (apart == 0 || (!left_out && !put_in)) {
      ADD_FAILURE() << "the sound differs at kept sample " << i << " (sound sample " << at << ")";
      break;
    }
    at += left_out ? 2 : 0;
    ++changed;
    apart = 0;
  }
  EXPECT_EQ(at, sound.size());
  EXPECT_LE(changed, sound.size() / 200);
  RecordProperty("samples_changed", static_cast<int>(changed));
  RecordProperty("track_past_recording_ms", static_cast<int>(std::lround((me.size() / 48000.0 - recorded) * 1000)));
}

}  // namespace
