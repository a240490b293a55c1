// The recorder against the real PulseAudio daemon of scripts/test, with pipe microphones.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "audio_toolkit/audio/pulse_devices.h"
#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/wav.h"
#include "test_vad.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak;
using namespace orvak::audio_toolkit::audio;
using namespace std::chrono_literals;

namespace {

// What a recording handed on, sample by sample, and the levels with the position they were
// reported at (kept samples so far).
struct Tap {
  std::mutex mutex;
  size_t kept = 0;
  size_t loud = 0;  // kept samples above 0.2
  std::vector<std::pair<size_t, float>> levels;

  void attach(AudioRecorder& r) {
    r.with_sample_callback([this](std::span<const float> s) {
      std::lock_guard lock(mutex);
      kept += s.size();
      for (float x : s) loud += std::fabs(x) > 0.2f;
    });
    r.with_level_callback([this](float l) {
      std::lock_guard lock(mutex);
      levels.emplace_back(kept, l);
    });
  }
  size_t kept_now() {
    std::lock_guard lock(mutex);
    return kept;
  }
  size_t loud_now() {
    std::lock_guard lock(mutex);
    return loud;
  }
};

// How many log lines contain the text (at the level, when given).
size_t count_lines(const test::LogCapture& logs, std::string_view text, std::optional<log::Level> level = std::nullopt) {
  size_t n = 0;
  for (const auto& r : logs.records()) {
    if (r.message.find(text) != std::string::npos && (!level || r.level == *level)) ++n;
  }
  return n;
}

bool fired(Receiver<Unit>& rx, std::chrono::milliseconds within = 10s) {
  Unit u;
  return rx.recv_for(within, u) == RecvStatus::message;
}

// First and last index whose magnitude passes the threshold.
std::pair<size_t, size_t> loud_span(const std::vector<float>& s, float threshold = 0.05f) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  }
  return {first, last};
}

std::vector<int16_t> silence(double seconds, uint32_t rate) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * rate), 0);
}

}  // namespace

TEST(PulseDevices, ListsMicrophonesMonitorsAndOutputsWithDefaults) {
  test::PulseMic mic;
  auto sources = pulse::list_sources();
  ASSERT_TRUE(sources) << sources.error();
  bool found_mic = false, found_monitor = false;
  for (const auto& d : sources->devices) {
    if (d.name == mic.source_name()) {
      found_mic = true;
      EXPECT_FALSE(d.is_monitor);
      EXPECT_EQ(d.rate, 48000u);
      EXPECT_EQ(d.channels, 1u);
      EXPECT_EQ(d.format, SampleFormat::I16);
    }
    if (d.name == "spk.monitor") {
      found_monitor = true;
      EXPECT_TRUE(d.is_monitor);
      EXPECT_EQ(d.monitor_of, "spk");
    }
  }
  EXPECT_TRUE(found_mic);
  EXPECT_TRUE(found_monitor);
  EXPECT_FALSE(sources->default_name.empty());

  auto sinks = pulse::list_sinks();
  ASSERT_TRUE(sinks) << sinks.error();
  EXPECT_EQ(sinks->default_name, "spk");
  auto missing = pulse::source_info("orvak_no_such_source");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No audio source named 'orvak_no_such_source'");
}

TEST(AudioRecorder, StartAndStopNeedAnOpenRecorder) {
  AudioRecorder r;
  auto s = r.start(0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Recorder is not open");
  auto t = r.stop();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "Recorder is not open");
  r.close();  // nothing to do
  EXPECT_FALSE(r.is_open());
}

TEST(AudioRecorder, OpenErrorKinds) {
  struct Case {
    const char* text;
    RecorderErrorKind kind;
  } cases[] = {{"Access is denied.", RecorderErrorKind::permission_denied},
               {"ACCESS IS DENIED", RecorderErrorKind::permission_denied},
               {"failed (0x80070005)", RecorderErrorKind::permission_denied},
               {"open: Permission denied", RecorderErrorKind::permission_denied},
               {"Access denied", RecorderErrorKind::permission_denied},  // PulseAudio's PA_ERR_ACCESS
               {"No audio source named 'x'", RecorderErrorKind::other}};
  for (const auto& c : cases) EXPECT_EQ(open_error_kind(c.text), c.kind) << c.text;
}

TEST(AudioRecorder, OpenOnAMissingDeviceFailsAndStaysClosed) {
  test::LogCapture logs;
  AudioRecorder r;
  auto opened = r.open(AudioDevice{"orvak_no_such_source", ""});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, RecorderErrorKind::other);
  EXPECT_EQ(opened.error().message, "Failed to fetch preferred config: No audio source named 'orvak_no_such_source'");
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(count_lines(logs, opened.error().message, log::Level::error), 1u);
}

// A server that accepts the connection and never answers: opening gives up after 5 s with a
// clear error instead of waiting for ever.
TEST(AudioRecorder, OpenGivesUpOnAServerThatNeverAnswers) {
  test::TempDir dir;
  auto sock_path = (dir / "silent.sock").string();
  int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 4), 0);
  std::optional<test::ScopedEnv> silent_server;
  silent_server.emplace(test::EnvOverrides{{"PULSE_SERVER", "unix:" + sock_path}});

  AudioRecorder r;
  auto opened = r.open(AudioDevice{"mic", ""});
  silent_server.reset();
  ::close(srv);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Failed to fetch preferred config: The audio server did not answer within 5 s");
  EXPECT_FALSE(r.is_open());
}

TEST(AudioRecorder, CommandChannelStartStopAndCancelWhileStarting) {
  test::PulseMic mic, other;
  test::LogCapture logs;
  AudioRecorder r;
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  // A healthy worker is kept, even when another device is given.
  ASSERT_TRUE(r.open(AudioDevice{other.source_name(), ""}));
  EXPECT_EQ(r.device()->name, mic.source_name());

  // Start then stop at once: the start receiver is resolved (fired or closed), never pending.
  auto first = r.start(0);
  ASSERT_TRUE(first);
  auto cancelled = r.stop();
  ASSERT_TRUE(cancelled);
  Unit u;
  EXPECT_NE(first.value().try_recv(u), RecvStatus::timeout);

  // A second start replaces the first: the first receiver closes unless it already fired.
  auto a = r.start(0);
  auto b = r.start(0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(fired(b.value()));
  EXPECT_NE(a.value().try_recv(u), RecvStatus::timeout);
  auto samples = r.stop();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size() % 480, 0u);
  EXPECT_GE(count_lines(logs, "Cmd::Start processed"), 3u);
  r.close();
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(r.stop().error().message, "Recorder is not open");
}

TEST(AudioRecorder, SpokenSentenceIsRecordedWholeMeteredAndSaved) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  auto speech = test::make_speech(sentence, 48000);
  auto reference = test::to_float(test::make_speech(sentence, 16000));
  test::PulseMic mic(48000);
  AudioRecorder r;
  Tap tap;
  tap.attach(r);
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  auto ready = r.start(0);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(fired(ready.value()));

  mic.play(silence(0.5, 48000));
  mic.play(speech);
  mic.play(silence(1.5, 48000));
  ASSERT_TRUE(mic.wait_played());
  // Everything played has reached the recording once it holds that much audio after the start.
  size_t fed = (speech.size() + 2 * 48000) / 3;
  ASSERT_TRUE(test::wait_until([&] { return tap.kept_now() >= fed; }, 20s));
  auto samples = r.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  r.close();

  EXPECT_EQ(samples->size() % 480, 0u);
  auto [rec_first, rec_last] = loud_span(samples.value());
  auto [ref_first, ref_last] = loud_span(reference);
  ASSERT_LT(rec_first, rec_last);
  EXPECT_NEAR(static_cast<double>(rec_last - rec_first), static_cast<double>(ref_last - ref_first), 480.0);
  EXPECT_GE(rec_first, 16000u * 4 / 10);  // the leading silence is there

  // The level rises during speech and falls back in the silence after it.
  float speech_peak = 0, before = 0;
  std::lock_guard lock(tap.mutex);
  ASSERT_FALSE(tap.levels.empty());
  for (auto [pos, level] : tap.levels) {
    if (pos + 1600 < rec_first) before = std::max(before, level);
    if (pos >= rec_first && pos <= rec_last) speech_peak = std::max(speech_peak, level);
  }
  EXPECT_LT(before, 0.05f);
  EXPECT_GT(speech_peak, 0.4f);
  EXPECT_LT(tap.levels.back().second, 0.05f);
  EXPECT_GT(tap.levels.back().first, rec_last + 16000);

  // The saved file reads back identically and passes verification.
  test::TempDir dir;
  auto saved = save_wav_and_verify(dir / "orvak-1.wav", samples.value());
  ASSERT_TRUE(saved) << saved.error();
  SF_INFO info{};
  SNDFILE* sf = sf_open(saved.value().c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr);
  std::vector<int16_t> back(static_cast<size_t>(info.frames));
  sf_read_short(sf, back.data(), info.frames);
  sf_close(sf);
  ASSERT_EQ(back.size(), samples->size());
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], float_to_pcm16(samples.value()[i])) << i;
}

TEST(AudioRecorder, GatedRecordingKeepsOnlyWhatTheDetectorPasses) {
  test::PulseMic mic(16000);
  test::LogCapture logs;
  auto detector = std::make_unique<test::ThresholdVad>(480, 0.1f);
  auto* det = detector.get();
  auto shared = std::make_shared<audio_toolkit::vad::SharedVad>(std::move(detector));
  AudioRecorder r;
  r.with_vad(shared, 480, 15, 55);
  Tap tap;
  tap.attach(r);
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  auto ready = r.start(2);
  ASSERT_TRUE(ready && fired(ready.value()));
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(det->hangover, 55u);
    EXPECT_EQ(det->resets, 1);
  }
  mic.play(silence(0.3, 16000));
  mic.play(test::make_tone(440, 0.6, 16000, 0.5));
  mic.play(silence(0.5, 16000));
  ASSERT_TRUE(mic.wait_played());
  ASSERT_TRUE(test::wait_until([&] { return tap.loud_now() >= 16000 * 6 / 10 * 6 / 10; }, 20s));
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return det->frames_seen * 480 >= 16000 * 14 / 10;
  }, 20s));
  auto samples = r.stop();
  ASSERT_TRUE(samples);
  r.close();
  // 0.6 s of tone is 20 frames of 480; the frames at the edges may hold part of it.
  EXPECT_GE(samples->size(), 19u * 480);
  EXPECT_LE(samples->size(), 21u * 480);
  EXPECT_EQ(count_lines(logs, "VAD at stop: withheld tail 2 frames (~60ms, 1 voiced), in_speech=false"), 1u);
}

// Unplugging the microphone mid-recording loses nothing: stop returns what was captured, and
// the next open rebuilds the stream.
TEST(AudioRecorder, DeviceLostMidRecordingKeepsTheAudioAndReopens) {
  test::PulseMic mic(48000);
  test::LogCapture logs;
  AudioRecorder r;
  Tap tap;
  tap.attach(r);
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  auto ready = r.start(0);
  ASSERT_TRUE(ready && fired(ready.value()));
  mic.play(test::make_tone(300, 1.0, 48000, 0.5));
  ASSERT_TRUE(mic.wait_played());
  ASSERT_TRUE(test::wait_until([&] { return tap.loud_now() >= 16000 * 6 / 10; }, 20s));
  size_t loud_before = tap.loud_now();
  mic.disconnect();
  ASSERT_TRUE(test::wait_until([&] { return r.stream_failed(); }, 20s));
  // The worker reports the failure once and keeps running until the stop.
  ASSERT_TRUE(test::wait_until(
      [&] { return count_lines(logs, "Microphone backend reported a stream error; it will be rebuilt") == 1; }, 5s));

  auto samples = r.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  size_t loud = 0;
  for (float x : samples.value()) loud += std::fabs(x) > 0.2f;
  EXPECT_GE(loud, loud_before);
  EXPECT_EQ(count_lines(logs, "Timed out waiting for the microphone callback to pause"), 1u);

  // The worker has ended: commands fail with the closed-channel texts until the next open.
  ASSERT_TRUE(test::wait_until([&] { return !r.start(0).ok(); }, 5s));
  EXPECT_EQ(r.stop().error().message, "sending on a closed channel");

  mic.reconnect();
  ASSERT_TRUE(r.open(AudioDevice{mic.source_name(), ""}));
  EXPECT_EQ(count_lines(logs, "Capture stream failed; rebuilding microphone stream"), 1u);
  // The reopened device skips the configuration query.
  EXPECT_EQ(count_lines(logs, "(cached=false)"), 1u);
  EXPECT_EQ(count_lines(logs, "(cached=true)"), 1u);
  auto again = r.start(0);
  ASSERT_TRUE(again && fired(again.value()));
  EXPECT_TRUE(r.stop());
  r.close();
}

// A recorder dropped without close: its worker notices the lost command channel and ends by
// itself, releasing the capture stream.
TEST(AudioRecorder, DroppedRecorderEndsItsWorker) {
  test::PulseMic mic;
  auto source = pulse::source_info(mic.source_name());
  ASSERT_TRUE(source);
  auto streams_on_mic = [&] {
    std::string out;
    test::run_program({"pactl", "list", "short", "source-outputs"}, &out);
    size_t n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cols(line);
      std::string index, src;
      cols >> index >> src;
      n += src == std::to_string(source->index);
    }
    return n;
  };
  {
    auto r = std::make_unique<AudioRecorder>();
    ASSERT_TRUE(r->open(AudioDevice{mic.source_name(), ""}));
    EXPECT_EQ(streams_on_mic(), 1u);
  }
  EXPECT_TRUE(test::wait_until([&] { return streams_on_mic() == 0; }, 10s));
}
