/*
 * Checks the Moonshine engine with its encoder, merged decoder and tokenizer.json. Transcribing to
 * ids takes an explicit length limit, while transcribe_samples derives the limit from the duration
 * and also decodes the ids to text. Most tests vary one input, such as the audio length, the model
 * folder or the tokenizer text, and compare exact ids or messages. Bad tokenizers are put beside
 * otherwise valid model files, so that the load fails on the tokenizer and on nothing else.
 */
#include "vocalith/onnx/moonshine/model.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using vocalith::onnx::moonshine::MoonshineEngine;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "moonshine" / folder; }

// At 16000 samples per second, 0.5 gives 8000 samples.
std::vector<float> seconds(float s) { return std::vector<float>(static_cast<size_t>(s * 16000.0f), 0.01f); }

// A folder with the synthetic model files and the given tokenizer text.
fs::path with_tokenizer(const orvak::test::TempDir& dir, const std::string& json) {
  fs::copy_file(models("model") / "encoder_model.onnx", dir / "encoder_model.onnx");
  fs::copy_file(models("model") / "decoder_model_merged.onnx", dir / "decoder_model_merged.onnx");
  // The unnamed stream closes with this statement, so the text is complete before the folder is
  // loaded.
  std::ofstream(dir / "tokenizer.json") << json;
  return dir.path();
}

TEST(MoonshineEngine, TranscribesScriptThroughTheCache) {
  // Both folders must give the same text although their models differ.
  for (const char* folder : {"model", "masked"}) {
    auto e = MoonshineEngine::load(models(folder));
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->model_variant(), 7);
    auto text = e->transcribe_samples(seconds(2.0f));
    ASSERT_TRUE(text) << text.error().text();
    // Specials are dropped, byte pieces join into "€", only the first leading space goes.
    EXPECT_EQ(*text, "Hello world,€ again") << folder;
  }
}

TEST(MoonshineEngine, TokenBudgetFollowsDuration) {
  // Six tokens per second: 1600 samples are 0.1 s and give 0.6, which becomes 1, and 64 s give
  // 384. The function sets no upper limit of its own, so 70 s still give 420.
  EXPECT_EQ(vocalith::onnx::moonshine::moonshine_max_length(1600), 1u);
  EXPECT_EQ(vocalith::onnx::moonshine::moonshine_max_length(1024000), 384u);
  EXPECT_EQ(vocalith::onnx::moonshine::moonshine_max_length(70 * 16000), 420u);
  EXPECT_EQ(vocalith::onnx::moonshine::moonshine_max_length(0), 0u);
  auto e = MoonshineEngine::load(models("model"));
  ASSERT_TRUE(e);
  auto ids = e->transcribe(seconds(0.5f), 3);
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<int64_t>{1, 3, 4, 5}));  // 1 + max_length ids, no end token
  auto none = e->transcribe(seconds(0.5f), 0);
  ASSERT_TRUE(none);
  // The start token is part of the returned ids even when nothing may be generated; decoding then
  // drops it.
  EXPECT_EQ(*none, std::vector<int64_t>{1});
  EXPECT_EQ(e->decode_tokens(*none), "");
}

TEST(MoonshineEngine, DurationLimits) {
  auto e = MoonshineEngine::load(models("model"));
  ASSERT_TRUE(e);
  // Both limits are inclusive and are tested on the exact length, not on the rounded figure in the
  // message. 1599 samples are 0.0999 s and print as 0.10s, and 1024001 print as 64.00s, yet both
  // are refused.
  struct Case {
    size_t samples;
    const char* error;
  } cases[] = {{1599, "inference error: Audio duration must be between 0.1s and 64s, got 0.10s"},
               {0, "inference error: Audio duration must be between 0.1s and 64s, got 0.00s"},
               {1024001, "inference error: Audio duration must be between 0.1s and 64s, got 64.00s"},
               {1600, nullptr},
               {1024000, nullptr}};
  for (const auto& c : cases) {
    // A limit of one token keeps the accepted 64-second case short, as only the duration check
    // matters here.
    auto ids = e->transcribe(std::vector<float>(c.samples, 0.0f), 1);
    if (c.error) {
      ASSERT_FALSE(ids) << c.samples;
      EXPECT_EQ(ids.error().text(), c.error);
    } else {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(ids) << c.samples << ": " << ids.error().text();
    }
  }
  orvak::test::LogCapture logs;
  auto long_audio = e->transcribe_samples(seconds(70.0f));
  EXPECT_FALSE(long_audio);
  // The message appears although the call fails, so the limit is worked out and logged before the
  // duration is checked. 70 s at six tokens per second give 420.
  EXPECT_TRUE(logs.contains("Transcribing 1120000 samples (70.00s), max_length=420"));
}

TEST(MoonshineEngine, RepeatGuardAndAlternation) {
  orvak::test::LogCapture logs;
  auto repeat = MoonshineEngine::load(models("repeat"));
  ASSERT_TRUE(repeat);
  // Up to 24 tokens are allowed, so the guard and not the limit ends this run.
  auto ids = repeat->transcribe(seconds(4.0f), 24);
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(ids->size(), 9u);  // start token and eight "▁a"
  EXPECT_EQ(logs.count("Greedy decode: token 11 repeated 9 consecutive times, stopping"), 1);
  auto alternate = MoonshineEngine::load(models("alternate"));
  ASSERT_TRUE(alternate);
  auto alt = alternate->transcribe(seconds(4.0f), 24);
  ASSERT_TRUE(alt) << alt.error().text();
  // The start token and 20 more, fewer than the 25 ids the limit permits.
  EXPECT_EQ(alt->size(), 21u);
  // Still the one warning from the repeating model; alternating tokens add none.
  EXPECT_EQ(logs.count("Greedy decode"), 1);
  auto first_end = MoonshineEngine::load(models("first_end"));
  ASSERT_TRUE(first_end);
  auto fe = first_end->transcribe_samples(seconds(1.0f));
  ASSERT_TRUE(fe);
  EXPECT_EQ(*fe, "");
}

TEST(MoonshineEngine, TokenizerReading) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: loads
  } cases[] = {
      {R"({"model":{"vocab":{"a":"5","b":5.0}}})", "config error: No vocabulary found in tokenizer.json"},
      {R"({"model":{"vocab":{}}})", "config error: No vocabulary found in tokenizer.json"},
      {R"({"other":1})", "config error: No vocabulary found in tokenizer.json"},
      {R"([1,2])", "config error: No vocabulary found in tokenizer.json"},
      {"{\"model\":{\"vocab\":{\"a\":1}}} x", nullptr},
      {"{\"model\":{\"vocab\":{\"a\":1}}}  \n\n ", ""},
  };
  for (const auto& c : cases) {
    orvak::test::TempDir dir;
    auto e = MoonshineEngine::load(with_tokenizer(dir, c.json));
    if (c.error == nullptr) {
      ASSERT_FALSE(e) << c.json;
      EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::Config);
      EXPECT_NE(e.error().text().find(" at line 1 column "), std::string::npos) << e.error().text();
    } else if (*c.error) {
      ASSERT_FALSE(e) << c.json;
      EXPECT_EQ(e.error().text(), c.error);
    } else {
      EXPECT_TRUE(e) << c.json << ": " << e.error().text();
    }
  }
}

TEST(MoonshineEngine, VocabularyIdsAndSpecials) {
  orvak::test::TempDir dir;
  auto e = MoonshineEngine::load(with_tokenizer(dir, R"({
    "added_tokens": [{"id": 7, "special": true}, {"id": 8, "special": "true"}, {"id": 9},
                     {"id": -1, "special": true}, {"id": 7, "special": true}],
    "model": {"vocab": {"zz": 3, "aa": 3, "▁▁x": 4, "<0xE2>": 5, "<0x82>": 6, "<0xAC>": 10, "s": 7,
                        "n": null, "neg": -2}}})"));
  ASSERT_TRUE(e) << e.error().text();
  const auto& t = e->tokenizer();
  // Only the boolean true with a valid id counts as special. The string "true", a missing flag and
  // the id -1 are left out, while the repeated 7 is kept twice.
  EXPECT_EQ(t.special_ids, (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(t.id_to_token.at(3), "zz");  // later in byte order wins
  // Ids 3, 4, 5, 6, 7 and 10. The null and negative ids are skipped, and the two pieces with id 3
  // share one entry.
  EXPECT_EQ(t.id_to_token.size(), 6u);
  // "▁▁x" becomes two spaces and x, and only the first space is removed. Id 7 is special and 99 is
  // unknown, so neither adds text.
  EXPECT_EQ(e->decode_tokens(std::vector<int64_t>{4, 7, 99}), " x");
  // The three byte pieces are collected before being read as UTF-8; the first byte alone, as in
  // the next check, turns into the replacement character.
  EXPECT_EQ(e->decode_tokens(std::vector<int64_t>{5, 6, 10}), "€");
  EXPECT_EQ(e->decode_tokens(std::vector<int64_t>{5}), "\xEF\xBF\xBD");
}

TEST(MoonshineEngine, MissingFiles) {
  orvak::test::TempDir dir;
  orvak::test::LogCapture logs;
  auto none = MoonshineEngine::load(dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail(), (dir / "encoder_model.onnx").string());
  // The missing encoder is noticed before any loading is announced.
  EXPECT_FALSE(logs.contains("Loading Moonshine"));
  fs::copy_file(models("model") / "encoder_model.onnx", dir / "encoder_model.onnx");
  fs::copy_file(models("model") / "decoder_model_merged.onnx", dir / "decoder_model_merged.onnx");
  auto no_tokenizer = MoonshineEngine::load(dir.path());
  ASSERT_FALSE(no_tokenizer);
  EXPECT_EQ(no_tokenizer.error().kind(), SpeechEngineErrorKind::ModelNotFound);
  EXPECT_EQ(no_tokenizer.error().detail(), (dir / "tokenizer.json").string());
  // Both models were announced before the missing tokenizer was reported, so the tokenizer comes
  // last in the load.
  EXPECT_TRUE(logs.contains("Loading Moonshine encoder from \""));
  EXPECT_TRUE(logs.contains("Loading Moonshine decoder from \""));
}

// tokenizer.json as a FIFO (no writer: a plain open waited forever), a folder, and a file past
// the reading limit: each fails the load with an Io error instead of holding it.
TEST(MoonshineEngine, ATokenizerThatIsNoRegularFileOrTooLargeFailsTheLoad) {
  // make puts the unusual entry at the given path. An assertion that fails inside it only leaves
  // the lambda, and the test body goes on.
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    const char* error;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [](const fs::path& f) { fs::create_directory(f); }, "Is a directory"},
      {"large",
       [](const fs::path& f) {
         std::ofstream(f) << R"({"model":{"vocab":{"a":1}}})";
         // One byte past the limit is enough. The file begins with a valid vocabulary, so the
         // expected message has to come from the size check and not from the parser.
         fs::resize_file(f, vocalith::onnx::moonshine::kMaxMoonshineTokenizerBytes + 1);
       },
       "tokenizer.json is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvak::test::TempDir dir;
    with_tokenizer(dir, "");
    // The helper has just written a regular file under this name. It has to go first, since mkfifo
    // fails on an existing path and a folder cannot be created over a file.
    fs::remove(dir / "tokenizer.json");
    c.make(dir / "tokenizer.json");
    auto e = MoonshineEngine::load(dir.path());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::Io);
    EXPECT_EQ(e.error().text(), c.error);
  }
}

}  // namespace
