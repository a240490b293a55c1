/*
 * Checks the GigaAM engine from raw samples to text, using log lines to see the feature and output
 * shapes in between. The tests cover audio around the length of one frame, the choice of the blank
 * id, and the order in which missing files are reported.
 */
#include "vocalith/onnx/gigaam/gigaam.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using vocalith::onnx::gigaam::GigaAMEngine;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "gigaam" / folder; }

TEST(GigaAMEngine, TranscribesItsOwnSubsampledFrames) {
  orvak::test::LogCapture logs;
  auto e = GigaAMEngine::load(models("model"));
  ASSERT_TRUE(e) << e.error().text();
  // The blank is the last of the six vocabulary ids, 0 to 5.
  EXPECT_EQ(e->blank_idx(), 5);
  EXPECT_TRUE(logs.contains("Loaded vocabulary with 6 tokens, blank_idx=5"));
  auto r = e->transcribe(std::vector<float>(16000, 0.01f));
  ASSERT_TRUE(r) << r.error().text();
  // "<unk>" and an id past the vocabulary leave no trace.
  EXPECT_EQ(r->text, "привет мир");
  EXPECT_FALSE(r->segments);
  EXPECT_TRUE(logs.contains("Mel spectrogram shape: [99, 64]"));
  // 99 feature frames come out as 25 steps, about a quarter. Each step scores 7 ids against a
  // vocabulary of 6, so id 6 can win without having a piece.
  EXPECT_TRUE(logs.contains("Log probs shape: [1, 25, 7]"));
}

TEST(GigaAMEngine, ShortAudio) {
  auto e = GigaAMEngine::load(models("int8"));
  ASSERT_TRUE(e) << e.error().text();
  orvak::test::LogCapture logs;
  // One sample short of the first frame. The result is a success with empty text, not an error.
  auto none = e->transcribe(std::vector<float>(319, 0.01f));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text, "");
  EXPECT_FALSE(logs.contains("Mel spectrogram shape"));  // no features, no run
  auto one = e->transcribe(std::vector<float>(320, 0.01f));
  ASSERT_TRUE(one) << one.error().text();
  // 320 samples fill exactly one frame. Each further 160 add another, so 16000 samples give (16000
  // - 320) / 160 + 1 = 99.
  EXPECT_TRUE(logs.contains("Mel spectrogram shape: [1, 64]"));
}

TEST(GigaAMEngine, BlankIsOnePastTheLastPieceWithoutBlkLine) {
  orvak::test::TempDir dir;
  fs::copy_file(models("model") / "model.onnx", dir / "model.onnx");
  // Pieces take ids 0 to 2 and no line names a blank, so the blank becomes 3.
  std::ofstream(dir / "vocab.txt") << "<unk> 0\n▁a 1\nb 2\n";
  auto e = GigaAMEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->blank_idx(), 3);
}

TEST(GigaAMEngine, MissingFiles) {
  orvak::test::TempDir dir;
  auto e = GigaAMEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::ModelNotFound);
  // The model is looked for before the vocabulary, so an empty folder reports the model. Once that
  // is in place, the vocabulary is the next to be named.
  EXPECT_EQ(e.error().detail(), (dir / "model.onnx").string());
  fs::copy_file(models("model") / "model.onnx", dir / "model.onnx");
  auto v = GigaAMEngine::load(dir.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().detail(), (dir / "vocab.txt").string());
}

}  // namespace
