/*
 * Checks loading and transcription of the Parakeet engine against small synthetic ONNX models
 * whose emissions are scripted, so text and times can be compared exactly. A test loads a model
 * folder, feeds it constant samples, then checks text, segments and token times, or the error kind
 * and message. transcribe_samples puts 0.25 s of lead before the audio and takes it off the
 * segment times again, while transcribe works on prepared rows and reports raw frame times. Tests
 * that change model files work on a temporary copy, so the shared folder stays as it was.
 */
#include "vocalith/onnx/parakeet/parakeet.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using vocalith::onnx::parakeet::ParakeetEngine;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

// ORVAK_TEST_ONNX_MODELS is a macro that must be defined when the test is compiled; it is the root
// of the model folders.
fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "parakeet" / folder; }

// A copy of the synthetic model folder that a test may change.
fs::path copy_model(const orvak::test::TempDir& dir) {
  fs::path target = dir / "model";
  fs::copy(models("model"), target, fs::copy_options::recursive);
  return target;
}

// 32000 samples are 2 s at 16 kHz. With the 4000 lead samples that makes 36000, or 225 feature
// frames and 29 encoder frames, enough to pass frame 21, where the script ends.
std::vector<float> two_seconds() { return std::vector<float>(32000, 0.01f); }

// One encoder frame covers 0.08 s, so frame 5 lies at 0.40 s on a time line that still includes
// the lead.
float at_frame(int frame) { return static_cast<float>(frame) * 0.08f; }

// The scripted emissions (see tests/onnx_models/models/parakeet.py): twelve counted words and
// "!" are due at frame 20, and the per-frame limit of ten moves the last three to frame 21.
const char* kScriptedText =
    "Hello world. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";

TEST(ParakeetEngine, TranscribesIntoScriptedTextAndSegments) {
  auto engine = ParakeetEngine::load(models("model"));
  ASSERT_TRUE(engine) << engine.error().text();
  auto result = engine->transcribe_samples(two_seconds());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->text, kScriptedText);
  ASSERT_TRUE(result->segments);
  const auto& s = *result->segments;
  ASSERT_EQ(s.size(), 3u);
  // The lead is subtracted from both ends: the first segment runs from 0.40 - 0.25 = 0.15 s to
  // 0.96 - 0.25 = 0.71 s.
  const float lead = 0.25f;
  EXPECT_EQ(s[0].text, "Hello world.");
  EXPECT_FLOAT_EQ(s[0].start, at_frame(5) - lead);
  EXPECT_FLOAT_EQ(s[0].end, at_frame(12) - lead);  // "." ends where "This" starts
  EXPECT_EQ(s[1].text, "This is a test.");
  EXPECT_FLOAT_EQ(s[1].start, at_frame(12) - lead);
  EXPECT_FLOAT_EQ(s[1].end, at_frame(18) - lead);
  EXPECT_EQ(s[2].text, "Count one two three four five six seven eight nine ten eleven twelve!");
  EXPECT_FLOAT_EQ(s[2].start, at_frame(18) - lead);
  // No token follows the last one, so it ends 0.05 s after its own start: 1.68 + 0.05 - 0.25 =
  // 1.48 s.
  EXPECT_FLOAT_EQ(s[2].end, at_frame(21) + 0.05f - lead);
  // The engine stays usable: a second call gives the same.
  auto again = engine->transcribe_samples(two_seconds());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, kScriptedText);
}

TEST(ParakeetEngine, TokenTimesAndTenSymbolLimit) {
  auto engine = ParakeetEngine::load(models("model"));
  ASSERT_TRUE(engine);
  // transcribe adds no lead, so the row is made 36000 samples long to give the same frames as two
  // seconds plus lead. The times below therefore have nothing subtracted.
  std::vector<float> row(36000, 0.0f);
  const int64_t lens[] = {36000};
  auto rows = engine->transcribe(row, 1, lens);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  // Indexes 0 to 9 hold the tokens before the counting, 10 to 19 the ten allowed at frame 20, and
  // 20 to 22 the three pushed on to frame 21.
  ASSERT_EQ(r.tokens.size(), 23u);
  ASSERT_EQ(r.timestamps.size(), 23u);
  EXPECT_EQ(r.tokens[0], " Hel");
  EXPECT_EQ(r.tokens[1], "lo");
  EXPECT_FLOAT_EQ(r.timestamps[0], at_frame(5));
  EXPECT_FLOAT_EQ(r.timestamps[1], at_frame(5));
  // "one" .. "ten" at frame 20, then "eleven", "twelve", "!" at frame 21.
  for (size_t i = 10; i < 20; ++i) EXPECT_FLOAT_EQ(r.timestamps[i], at_frame(20)) << i;
  for (size_t i = 20; i < 23; ++i) EXPECT_FLOAT_EQ(r.timestamps[i], at_frame(21)) << i;
  EXPECT_EQ(r.tokens[22], "!");
}

TEST(ParakeetEngine, ShortAudioStillGetsTheLead) {
  auto engine = ParakeetEngine::load(models("model"));
  ASSERT_TRUE(engine);
  // 4000 lead samples only: 25 feature frames, 4 encoder frames, before anything is due.
  auto result = engine->transcribe_samples({});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->text, "");
  // With no tokens the segment list is present but empty, which differs from a result without a
  // list.
  ASSERT_TRUE(result->segments);
  EXPECT_TRUE(result->segments->empty());
}

TEST(ParakeetEngine, LoadPrefersInt8Files) {
  orvak::test::TempDir dir;
  fs::path m = copy_model(dir);
  // The int8 file is the working one; the full-precision one is junk that must not be opened.
  fs::rename(m / "decoder_joint-model.onnx", m / "decoder_joint-model.int8.onnx");
  std::ofstream(m / "decoder_joint-model.onnx") << "not a model";
  // Capturing has to start before load, because the expected messages are written while loading.
  orvak::test::LogCapture logs;
  auto engine = ParakeetEngine::load(m);
  ASSERT_TRUE(engine) << engine.error().text();
  bool saw_int8 = false, saw_vocab = false;
  for (auto& r : logs.records()) {
    saw_int8 |= r.message == "Loading int8 model: " + (m / "decoder_joint-model.int8.onnx").string();
    saw_vocab |= r.target == "vocalith::onnx::parakeet" &&
                 r.message == "Loaded vocabulary with " + std::to_string(engine->vocab_size()) +
                                  " tokens, blank_idx=" + std::to_string(engine->blank_id());
  }
  EXPECT_TRUE(saw_int8);
  EXPECT_TRUE(saw_vocab);
  // The blank token holds the last id of this vocabulary, one below its size.
  EXPECT_EQ(engine->blank_id(), static_cast<int32_t>(engine->vocab_size()) - 1);
  auto result = engine->transcribe_samples(two_seconds());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, kScriptedText);
}

// The first case has no model files; the later two share one copy in which just the vocabulary is
// spoiled, so the error can come from nothing else.
TEST(ParakeetEngine, LoadFailures) {
  orvak::test::TempDir empty;
  auto none = ParakeetEngine::load(empty.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "inference error: File at `" + (empty / "encoder-model.onnx").string() + "` does not exist");

  orvak::test::TempDir dir;
  fs::path m = copy_model(dir);
  {
    // The inner scope closes the stream, so the new vocabulary is on disk before load reads it.
    std::ofstream v(m / "vocab.txt", std::ios::trunc);
    v << "a 0\nb 1\n";
  }
  auto no_blank = ParakeetEngine::load(m);
  ASSERT_FALSE(no_blank);
  // Io errors show their bare message, while inference errors carry the "inference error: "
  // prefix.
  EXPECT_EQ(no_blank.error().kind(), SpeechEngineErrorKind::Io);
  EXPECT_EQ(no_blank.error().text(), "Missing <blk> token in vocabulary");

  fs::remove(m / "vocab.txt");
  auto no_vocab = ParakeetEngine::load(m);
  ASSERT_FALSE(no_vocab);
  EXPECT_EQ(no_vocab.error().kind(), SpeechEngineErrorKind::Io);
  EXPECT_EQ(no_vocab.error().text(), "No such file or directory");
}

// These folders load without error; the mismatch in length or state shape shows up when the model
// runs.
TEST(ParakeetEngine, MalformedModelsAreInferenceErrors) {
  struct Case {
    const char* folder;
    const char* message_start;
  };
  const Case cases[] = {
      {"bad_len", "inference error: Encoded length 32 exceeds the encoder output's 29 frames"},
      {"bad_state", "inference error: Unexpected shape for input_states_1: [2, 8]"},
      {"flat_state", "inference error: Unexpected shape for output_states_1: [16]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto engine = ParakeetEngine::load(models(c.folder));
    ASSERT_TRUE(engine) << engine.error().text();
    auto result = engine->transcribe_samples(two_seconds());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SpeechEngineErrorKind::Inference);
    // rfind with position 0 can match just at the start, so this is a prefix test and the message
    // may go on after it.
    EXPECT_EQ(result.error().text().rfind(c.message_start, 0), 0u) << result.error().text();
  }
}

// An encoder that gives fewer lengths than rows yields a result per length; with none, one
// recording has no result to give.
TEST(ParakeetEngine, FewerLengthsThanRowsGiveFewerResults) {
  // Two rows of 8000 samples laid end to end in one buffer; lens gives the length of each.
  std::vector<float> rows(2 * 8000, 0.0f);
  const int64_t lens[] = {8000, 8000};
  const struct {
    const char* folder;
    size_t results;
  } cases[] = {{"model", 2}, {"one_len", 1}, {"no_len", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto engine = ParakeetEngine::load(models(c.folder));
    ASSERT_TRUE(engine) << engine.error().text();
    auto results = engine->transcribe(rows, 2, lens);
    ASSERT_TRUE(results) << results.error().text();
    EXPECT_EQ(results->size(), c.results);
  }
  // The batch call accepts zero results, but transcribe_samples needs one and turns the same
  // situation into an error.
  auto none = ParakeetEngine::load(models("no_len"));
  ASSERT_TRUE(none);
  auto text = none->transcribe_samples(two_seconds());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "inference error: No transcription result returned");
}

// One leading white-space character is removed; a second one survives when a word follows, as in "
// word". White space before punctuation or at the end goes too.
TEST(ParakeetText, WhiteSpaceNormalisation) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" hello world.", "hello world."},
      {"  word", " word"},
      {"end ", "end"},
      {" a , b", "a, b"},
      {"x\xE2\x80\x83y", "x y"},  // an em space before a word becomes one space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vocalith::onnx::parakeet::normalize_parakeet_text(c.in), c.out) << c.in;
}

}  // namespace
