/*
 * Drives a capture processor directly with synthetic chunks, without an audio device, and checks
 * what it stores and whom it notifies. Each test builds a processor for one input rate, sets
 * callbacks, detector or gating through its public fields, then calls process_chunk, where a first
 * argument of true means the chunk is discarded. Kept audio goes through the resampler in
 * 480-sample frames before it reaches `samples`, so the 16 kHz tests that count stored samples
 * feed multiples of 480.
 */
#include <gtest/gtest.h>

#include "audio_toolkit/audio/capture_processor.h"
#include "test_vad.h"

using namespace orvak;
using namespace orvak::audio_toolkit::audio;
using namespace std::chrono_literals;

namespace {
// With no detector given, setup.vad is left as constructed. The detector's frame size is 30 ms at
// 16 kHz, which matches the frames the resampler emits whatever the input rate.
std::unique_ptr<CaptureProcessor> make_processor(uint32_t rate, std::unique_ptr<audio_toolkit::vad::VoiceActivityDetector> det = {}) {
  auto r = FrameResampler::create(rate, 30ms);
  auto p = std::make_unique<CaptureProcessor>(std::move(r.value()), rate);
  if (det) {
    p->setup.vad = std::make_shared<audio_toolkit::vad::SharedVad>(std::move(det));
    p->setup.vad_frame_size = 480;
  }
  return p;
}

std::vector<float> alternating(size_t n, float a) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i % 2) ? -a : a;
  return v;
}
}  // namespace

TEST(CaptureProcessor, DiscardedChunksTouchNothing) {
  auto p = make_processor(16000);
  int levels = 0;
  p->setup.level_callback = std::make_shared<LevelCallback>([&](float) { ++levels; });
  auto [tx, rx] = make_channel<Unit>();
  p->first_samples_tx = tx;
  // Leaves the processor's copy as the only sender. The timeout below then proves that copy is
  // still held, because a dropped sender would make the receiver report closed.
  tx.reset();
  p->process_chunk(true, alternating(1000, 0.5f));
  EXPECT_TRUE(p->first_chunk_logged);
  EXPECT_TRUE(p->samples.empty());
  EXPECT_EQ(levels, 0);
  Unit u;
  EXPECT_EQ(rx.try_recv(u), RecvStatus::timeout);  // still pending
}

TEST(CaptureProcessor, FirstKeptChunkNotifiesOnceAfterItsFramesAreStored) {
  auto p = make_processor(16000);
  auto [tx, rx] = make_channel<Unit>();
  p->first_samples_tx = std::move(tx);
  p->start_requested_at = std::chrono::steady_clock::now();
  size_t stored_at_notify = 0;
  p->process_chunk(false, alternating(960, 0.1f));
  stored_at_notify = p->samples.size();
  Unit u;
  EXPECT_EQ(rx.try_recv(u), RecvStatus::message);
  EXPECT_EQ(stored_at_notify, 960u);
  EXPECT_FALSE(p->start_requested_at);
  p->process_chunk(false, alternating(960, 0.1f));
  EXPECT_EQ(rx.try_recv(u), RecvStatus::closed);  // the sender was used up
}

TEST(CaptureProcessor, LevelIsReportedOncePerChunkThatCompletesAWindow) {
  auto p = make_processor(48000);
  std::vector<float> levels;
  p->setup.level_callback = std::make_shared<LevelCallback>([&](float l) { levels.push_back(l); });
  p->process_chunk(false, alternating(100, 0.2f));  // window is 800
  EXPECT_TRUE(levels.empty());
  // The 100 samples carried over plus these 2400 make 2500: three windows of 800, with 100 left
  // over.
  p->process_chunk(false, alternating(2400, 0.2f));  // completes three windows: one call
  EXPECT_EQ(levels.size(), 1u);
}

TEST(CaptureProcessor, GatingKeepsSpeechAndSampleCallbackSeesExactlyWhatIsKept) {
  auto p = make_processor(16000, std::make_unique<test::ThresholdVad>());
  std::vector<float> seen;
  p->setup.sample_callback = std::make_shared<SampleCallback>([&](std::span<const float> s) { seen.insert(seen.end(), s.begin(), s.end()); });
  p->process_chunk(false, alternating(480, 0.01f));  // noise
  p->process_chunk(false, alternating(480, 0.5f));   // speech
  p->process_chunk(false, alternating(480, 0.01f));
  EXPECT_EQ(p->samples.size(), 480u);
  EXPECT_EQ(seen, p->samples);
  p->gating_mode = 0;  // ungated keeps everything
  p->process_chunk(false, alternating(480, 0.01f));
  EXPECT_EQ(p->samples.size(), 960u);
}

TEST(CaptureProcessor, DetectorErrorsLoseNoAudio) {
  auto gated = make_processor(48000, std::make_unique<test::FailingVad>());
  auto plain = make_processor(48000);
  plain->gating_mode = 0;
  auto in = alternating(48000, 0.05f);
  for (auto* p : {gated.get(), plain.get()}) {
    for (size_t i = 0; i < in.size(); i += 2400) p->process_chunk(false, std::span(in).subspan(i, 2400));
    // Emits what the resampler still holds, padded to a whole frame, so the comparison includes
    // the tail and the total stays a multiple of 480.
    p->frame_resampler.flush([p](std::span<const float> f) { p->push_frame(f); });
  }
  EXPECT_EQ(gated->samples, plain->samples);
  EXPECT_EQ(gated->samples.size() % 480, 0u);
}
