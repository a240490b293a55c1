/*
 * Runs the Cohere engine on small model folders and checks its language prompt, its end conditions
 * and its load errors. Transcripts start with the language the prompt chose, such as "[de]", so
 * the text alone shows how a language option was mapped. Tests that need a damaged folder build it
 * in a temporary directory, either by filtering the vocabulary or by copying in one model file at
 * a time.
 */
#include "vocalith/onnx/cohere/cohere.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using vocalith::onnx::cohere::CohereEngine;
using vocalith::onnx::cohere::CohereOptions;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "cohere" / folder; }

std::vector<float> one_second() { return std::vector<float>(16000, 0.01f); }

// The main model with a vocabulary that lacks the given lines.
fs::path without_pieces(const orvak::test::TempDir& dir, std::initializer_list<std::string> skip) {
  // The model files are copied unchanged, so a difference in behaviour comes from the vocabulary
  // alone.
  fs::copy_file(models("model") / "cohere-encoder.int8.onnx", dir / "cohere-encoder.int8.onnx");
  fs::copy_file(models("model") / "cohere-decoder.int8.onnx", dir / "cohere-decoder.int8.onnx");
  std::ifstream in(models("model") / "tokens.txt");
  std::ofstream out(dir / "tokens.txt");
  for (std::string line; std::getline(in, line);) {
    bool drop = false;
    // The added space makes the whole piece match: a longer piece that merely starts with the same
    // characters is kept.
    for (const auto& s : skip) drop = drop || line.rfind(s + " ", 0) == 0;
    if (!drop) out << line << "\n";
  }
  // Both streams are closed on return, so the vocabulary is fully written before the caller loads
  // the folder.
  return dir.path();
}

TEST(CohereEngine, TranscribesWithLanguagePrompt) {
  auto e = CohereEngine::load(models("model"));
  ASSERT_TRUE(e) << e.error().text();
  // No language and "auto" both mean "en". The two script forms of Chinese shorten to "zh", and
  // "fr" falls back to "en" without an error.
  struct Case {
    std::optional<std::string> language;
    const char* text;
  } cases[] = {{std::nullopt, "[en] Hello world"}, {"auto", "[en] Hello world"}, {"zh-Hant", "[zh] Hello world"},
               {"zh-Hans", "[zh] Hello world"},    {"de", "[de] Hello world"},   {"fr", "[en] Hello world"}};
  for (const auto& c : cases) {
    auto r = e->transcribe(one_second(), CohereOptions{c.language, false});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.text) << c.language.value_or("(none)");
    EXPECT_FALSE(r->segments);
  }
  // The order matters, and so does the repeated 11: this is the full sequence of nine ids for the
  // default language.
  EXPECT_EQ(e->prompt_ids(std::nullopt), (std::vector<int64_t>{4, 5, 6, 11, 11, 7, 8, 9, 10}));
}

TEST(CohereEngine, TranslateIsIgnoredWithAWarning) {
  auto e = CohereEngine::load(models("model"));
  ASSERT_TRUE(e);
  orvak::test::LogCapture logs;
  auto r = e->transcribe(one_second(), CohereOptions{"de", true});
  ASSERT_TRUE(r);
  // The same text as for "de" without translate, so the flag changes nothing but the log.
  EXPECT_EQ(r->text, "[de] Hello world");
  EXPECT_EQ(logs.count("Cohere ONNX export does not support local translation; ignoring translate=true"), 1);
}

TEST(CohereEngine, MissingPromptTokenAndEndToken) {
  orvak::test::TempDir dir;
  orvak::test::LogCapture logs;
  // The capture is opened before loading, so a warning from the load or from the transcription
  // would be counted.
  auto e = CohereEngine::load(without_pieces(dir, {"<|nodiarize|>", "<|endoftext|>"}));
  ASSERT_TRUE(e) << e.error().text();
  // Without <|endoftext|> in the vocabulary the engine still loads and takes id 3 as its end
  // token.
  EXPECT_EQ(e->eos_id(), 3u);
  auto r = e->transcribe(one_second(), CohereOptions{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "[en] Hello world");  // eight prompt ids; decoding stops at id 3
  EXPECT_EQ(logs.count("Prompt token not found in vocab: <|nodiarize|>"), 1);
  EXPECT_EQ(e->prompt_ids(std::nullopt).size(), 8u);
}

TEST(CohereEngine, RepeatGuardAndImmediateEnd) {
  orvak::test::LogCapture logs;
  auto repeat = CohereEngine::load(models("repeat"));  // files under onnx/, "vocabulary.txt"
  ASSERT_TRUE(repeat) << repeat.error().text();
  auto r = repeat->transcribe(one_second(), CohereOptions{});
  ASSERT_TRUE(r) << r.error().text();
  // The guard stops at the ninth equal token and keeps eight.
  EXPECT_EQ(r->text, "[en] a a a a a a a a");
  EXPECT_EQ(logs.count("Greedy decode: token 17 repeated 9 consecutive times, stopping"), 1);
  auto first_end = CohereEngine::load(models("first_end"));
  ASSERT_TRUE(first_end);
  auto empty = first_end->transcribe(one_second(), CohereOptions{});
  ASSERT_TRUE(empty);
  // An end token at the first step is a success with empty text, and not even the language tag
  // appears.
  EXPECT_EQ(empty->text, "");
}

TEST(CohereEngine, MissingFilesNameTheReportedFile) {
  orvak::test::TempDir dir;
  auto e = CohereEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::ModelNotFound);
  // With no encoder of any kind present, the error names the int4 file.
  EXPECT_EQ(e.error().text(), "model not found: " + (dir / "cohere-encoder.int4.onnx").string());
  // An int8 encoder is enough to pass the encoder check, so the next load fails on the decoder
  // instead, again under its int4 name.
  fs::copy_file(models("model") / "cohere-encoder.int8.onnx", dir / "cohere-encoder.int8.onnx");
  auto d = CohereEngine::load(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().detail(), (dir / "cohere-decoder.int4.onnx").string());
}

}  // namespace
