// The model-based detector on the real Silero model, and building detectors by backend.

#include <gtest/gtest.h>

#include <cmath>

#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/vad_factory.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak;
using namespace orvak::audio_toolkit::vad;

// One sample short of a frame must give an error, not padding. The bare detector has no
// statistics; those the factory test reads come from the detector the factory builds.
TEST(SileroVad, WrongFrameLengthFails) {
  auto path = resolve_vad_model_path();
  ASSERT_TRUE(path);
  auto v = SileroVad::create(*path);
  ASSERT_TRUE(v) << v.error();
  std::vector<float> f(479);
  auto r = (*v)->push_frame(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "expected 480 samples, got 479");
  EXPECT_EQ((*v)->frame_size(), 480u);
  EXPECT_FALSE((*v)->stats());
}

TEST(SileroVad, ResetMakesTheModelAnswerAsOnItsFirstFrame) {
  auto v = SileroVad::create(*resolve_vad_model_path());
  ASSERT_TRUE(v);
  std::vector<float> f(480);
  for (size_t i = 0; i < f.size(); ++i) f[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  auto first = (*v)->probability(f);
  ASSERT_TRUE(first);
  // Gives the model some history between the two measurements. Without the reset, that history
  // could change the answer to the same frame.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((*v)->probability(f));
  (*v)->reset();
  auto again = (*v)->probability(f);
  ASSERT_TRUE(again);
  EXPECT_FLOAT_EQ(*first, *again);
}

// Expected values for one backend. There is no field for the normal hangover, because the test
// expects it to equal prefill.
struct BackendCase {
  settings::VadBackend backend;
  size_t frame, prefill, onset, long_hangover;
  const char* line;
};

class VadFactory : public ::testing::TestWithParam<BackendCase> {};

TEST_P(VadFactory, FrameCountsAndTheLogLine) {
  // Must exist before the detector is created, or the initialisation line would be missed.
  test::LogCapture logs;
  const BackendCase& c = GetParam();
  auto built = create_voice_activity_detector(c.backend);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->vad->frame_size(), c.frame);
  EXPECT_EQ(built->counts.prefill, c.prefill);
  EXPECT_EQ(built->counts.hangover, c.prefill);
  EXPECT_EQ(built->counts.onset, c.onset);
  EXPECT_EQ(built->counts.long_hangover, c.long_hangover);
  EXPECT_EQ(built->vad->prefill(), c.prefill);
  EXPECT_EQ(built->vad->onset(), c.onset);
  EXPECT_TRUE(logs.contains(c.line));
  auto st = built->vad->stats();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->in_speech);
}

// The counts fit 450 ms of pre-roll, 60 ms of onset and 1650 ms of long hangover at 16 kHz,
// rounded up to whole frames. Silero's 30 ms frames give 15, 2 and 55; Earshot's 16 ms frames give
// 28.1, 3.75 and 103.1, so 29, 4 and 104.
INSTANTIATE_TEST_SUITE_P(
    Backends, VadFactory,
    ::testing::Values(BackendCase{settings::VadBackend::silero, 480, 15, 2, 55, "Initialized Silero VAD backend (480 samples/frame)"},
                      BackendCase{settings::VadBackend::earshot, 256, 29, 4, 104,
                                  "Initialized Earshot VAD backend (256 samples/frame)"}));

// The second argument supplies the model path, which separates two failures: a path that leads to
// no file, and no path at all. The first check compares only the start of the message, leaving the
// underlying cause open.
TEST(VadFactory, MissingModelFileAndUnresolvablePath) {
  test::TempDir dir;
  auto missing = create_voice_activity_detector(settings::VadBackend::silero,
                                                [&]() -> Result<std::filesystem::path> { return dir / "none.onnx"; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to create SileroVad: Failed to create VAD: ", 0), 0u) << missing.error();

  auto unresolved = create_voice_activity_detector(settings::VadBackend::silero,
                                                   []() -> Result<std::filesystem::path> { return fail("no folder"); });
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Failed to resolve VAD path: no folder");
}

TEST(VadFactory, FrameCountsRoundUp) {
  // 450 / 62.5 is 7.2, 60 / 62.5 is 0.96 and 1650 / 62.5 is 26.4, which round up to 8, 1 and 27.
  auto c = vad_frame_counts(1000);  // 62.5 ms frames
  EXPECT_EQ(c.prefill, 8u);
  EXPECT_EQ(c.onset, 1u);
  EXPECT_EQ(c.long_hangover, 27u);
}
