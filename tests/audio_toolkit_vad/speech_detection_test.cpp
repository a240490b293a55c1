// Both detectors on real speech captured from a pipe microphone of the test PulseAudio
// daemon: espeak-ng speech with silence around it. The frames judged voiced must cover the
// speech, each edge within 100 ms.

#include <gtest/gtest.h>

#include <cmath>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/vad_factory.h"
#include "tests/support/pulse_mic.h"

using namespace orvak;
using namespace std::chrono_literals;

namespace {

constexpr long kTolerance = 1600;  // 100 ms at 16 kHz

struct Span {
  long first = -1;
  long last = -1;  // one past the end
};

// The speech as it arrived: first and last sample clearly above the silence.
Span loud_span(const std::vector<float>& s) {
  Span sp;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > 0.01f) {
      if (sp.first < 0) sp.first = static_cast<long>(i);
      sp.last = static_cast<long>(i) + 1;
    }
  }
  return sp;
}

Span voiced_span(audio_toolkit::vad::VoiceActivityDetector& d, const std::vector<float>& s) {
  Span sp;
  size_t f = d.frame_size();
  for (size_t i = 0; i + f <= s.size(); i += f) {
    auto v = d.is_voice(std::span<const float>(s.data() + i, f));
    EXPECT_TRUE(v);
    if (v && *v) {
      if (sp.first < 0) sp.first = static_cast<long>(i);
      sp.last = static_cast<long>(i + f);
    }
  }
  return sp;
}

// Speaks the phrase with a second of silence on each side and returns the 16 kHz capture.
std::vector<float> capture_speech(const std::string& phrase) {
  test::PulseMic mic(48000);
  audio_toolkit::audio::AudioRecorder recorder;
  auto opened = recorder.open(audio_toolkit::audio::AudioDevice{mic.source_name(), mic.source_name()});
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  auto started = recorder.start(0);
  EXPECT_TRUE(started);
  auto speech = test::make_speech(phrase, 48000);
  std::vector<int16_t> clip(48000, 0);
  clip.insert(clip.end(), speech.begin(), speech.end());
  clip.insert(clip.end(), 48000, 0);
  mic.play(clip);
  EXPECT_TRUE(mic.wait_played());
  auto samples = recorder.stop();
  recorder.close();
  EXPECT_TRUE(samples);
  return samples ? std::move(*samples) : std::vector<float>{};
}

void expect_edges_match(const Span& truth, const Span& found) {
  ASSERT_GE(truth.first, 0) << "no speech was captured";
  ASSERT_GE(found.first, 0) << "no frame was judged voiced";
  EXPECT_LE(std::labs(found.first - truth.first), kTolerance) << "start " << found.first << " vs " << truth.first;
  EXPECT_LE(std::labs(found.last - truth.last), kTolerance) << "end " << found.last << " vs " << truth.last;
}

}  // namespace

TEST(SpeechDetection, SileroFindsTheSpokenStretch) {
  auto samples = capture_speech("many men were in the room");
  Span truth = loud_span(samples);
  auto path = audio_toolkit::vad::resolve_vad_model_path();
  ASSERT_TRUE(path);
  auto silero = audio_toolkit::vad::SileroVad::create(*path);
  ASSERT_TRUE(silero) << silero.error();
  expect_edges_match(truth, voiced_span(**silero, samples));
}

TEST(SpeechDetection, BuiltInDetectorFindsTheSpokenStretch) {
  auto samples = capture_speech("many men were in the room");
  Span truth = loud_span(samples);
  audio_toolkit::vad::EarshotVad earshot;
  expect_edges_match(truth, voiced_span(earshot, samples));
}

// Through the smoothing wrapper the whole speech is kept, with at most the pre-roll before
// it and the hangover after it.
TEST(SpeechDetection, SmoothedSileroKeepsTheSpeechWithItsMargins) {
  auto samples = capture_speech("many men were in the room");
  Span truth = loud_span(samples);
  auto built = audio_toolkit::vad::create_voice_activity_detector(settings::VadBackend::silero);
  ASSERT_TRUE(built) << built.error();
  auto& vad = *built->vad;
  size_t f = vad.frame_size();
  std::vector<float> kept;
  long first_kept = -1;
  for (size_t i = 0; i + f <= samples.size(); i += f) {
    auto r = vad.push_frame(std::span<const float>(samples.data() + i, f));
    ASSERT_TRUE(r);
    if (r->kind == audio_toolkit::vad::VadFrame::Kind::speech) {
      if (first_kept < 0) first_kept = static_cast<long>(i + f) - static_cast<long>(r->samples.size());
      kept.insert(kept.end(), r->samples.begin(), r->samples.end());
    }
  }
  ASSERT_GE(first_kept, 0);
  EXPECT_LE(first_kept, truth.first);
  long speech_len = truth.last - truth.first;
  EXPECT_GE(static_cast<long>(kept.size()), speech_len);
  EXPECT_LE(static_cast<long>(kept.size()), speech_len + 2 * 7200 + 2 * kTolerance + 960);
}
