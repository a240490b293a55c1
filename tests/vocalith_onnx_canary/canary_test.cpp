/*
 * Checks the Canary engine and its vocabulary reader against small model folders, comparing exact
 * transcripts, error texts and log lines. Engine tests load a folder, feed it one second of
 * constant samples and read the outcome from the returned result, while a log capture opened
 * beforehand shows what happened on the way. The expected transcripts begin with the prompt's own
 * settings, so one string checks prompt building, decoding and detokenizing together. Vocabulary
 * tests skip the engine and write their own vocab.txt into a temporary folder.
 */
#include "vocalith/onnx/canary/canary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using vocalith::onnx::canary::CanaryEngine;
using vocalith::onnx::canary::CanaryOptions;
using vocalith::onnx::canary::CanaryVariant;
using vocalith::onnx::canary::CanaryVocab;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

// ORVAK_TEST_ONNX_MODELS has to be defined by the build as the root folder of the test models.
fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "canary" / folder; }

std::vector<float> one_second() { return std::vector<float>(16000, 0.01f); }

TEST(CanaryEngine, TranscribesAndTranslatesByPrompt) {
  orvak::test::LogCapture logs;
  auto e = CanaryEngine::load(models("model"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->variant(), CanaryVariant::Flash);
  EXPECT_TRUE(logs.contains("(variant: Flash, vocab: 70 tokens)"));
  // Without a language the source is "en". The target is the source again unless translate is set,
  // which turns it to "en": "de" gives tgt:en with translate and tgt:de without.
  struct Case {
    std::optional<std::string> language;
    bool translate;
    const char* text;
  } cases[] = {{std::nullopt, false, "src:en tgt:en noitn Hello world<tag>"},
               {std::nullopt, true, "src:en tgt:en noitn Hello world<tag>"},
               {"de", true, "src:de tgt:en noitn Hello world<tag>"},
               {"de", false, "src:de tgt:de noitn Hello world<tag>"}};
  for (const auto& c : cases) {
    auto r = e->transcribe(one_second(), CanaryOptions{c.language, c.translate});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.text);
    EXPECT_FALSE(r->segments);
  }
  // The transcript never reaches the log.
  EXPECT_TRUE(logs.contains(": \"[REDACTED]\""));
  EXPECT_FALSE(logs.contains("Hello world"));
  // Every time is written with two decimals and its unit.
  const std::regex timed(R"(^(Canary model loaded in|Transcription completed in|Decoding completed in) [0-9]+\.[0-9]{2}(s|ms|µs|ns)( |:|$))");
  // The prefix test below picks the timed messages, and the regex then checks their whole number
  // and unit, so a badly written time fails instead of being passed over.
  int loaded = 0, completed = 0;
  for (const auto& r : logs.records()) {
    if (r.message.rfind("Canary model loaded in ", 0) == 0 || r.message.rfind("Transcription completed in ", 0) == 0 ||
        r.message.rfind("Decoding completed in ", 0) == 0) {
      EXPECT_TRUE(std::regex_search(r.message, timed)) << r.message;
      loaded += r.message.rfind("Canary", 0) == 0;
      completed += r.message.rfind("Transcription", 0) == 0;
    }
  }
  // These counts keep the loop above from passing on an empty log: one load, and one completed
  // transcription for each of the four cases.
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(completed, 4);
}

TEST(CanaryEngine, V2VocabularyPromptsWithItn) {
  auto e = CanaryEngine::load(models("v2"));
  ASSERT_TRUE(e) << e.error().text();
  // The vocabulary size and the variant are checked before the prompt, which here says "itn" where
  // the Flash model says "noitn".
  EXPECT_EQ(e->vocab().vocab_size, 10000u);
  EXPECT_EQ(e->variant(), CanaryVariant::V2);
  auto r = e->transcribe(one_second(), CanaryOptions{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "src:en tgt:en itn Hello world<tag>");
}

TEST(CanaryEngine, UnknownLanguageAndRepeatGuard) {
  auto e = CanaryEngine::load(models("model"));
  ASSERT_TRUE(e);
  // The language is turned into the token <|xx|>. When the vocabulary lacks it the call fails and
  // does not fall back to the default language.
  auto r = e->transcribe(one_second(), CanaryOptions{"xx", false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "config error: Prompt token not found in vocabulary: <|xx|>");
  // Opened after the first engine has run, so the count below covers just the repeating model.
  orvak::test::LogCapture logs;
  auto repeat = CanaryEngine::load(models("repeat"));
  ASSERT_TRUE(repeat);
  auto rr = repeat->transcribe(one_second(), CanaryOptions{});
  ASSERT_TRUE(rr) << rr.error().text();
  // The ninth equal token trips the guard and is not kept, which leaves eight.
  EXPECT_EQ(rr->text, "src:en tgt:en noitn a a a a a a a a");
  EXPECT_EQ(logs.count("Greedy decode: token 17 repeated 9 consecutive times, stopping"), 1);
}

TEST(CanaryEngine, MissingDirectoryAndVocabulary) {
  // A missing folder is reported as ModelNotFound, but a folder that lacks only its vocabulary
  // gives a Config error.
  auto none = CanaryEngine::load(models("does-not-exist"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), SpeechEngineErrorKind::ModelNotFound);
  orvak::test::LogCapture logs;
  auto no_vocab = CanaryEngine::load(models("no_vocab"));
  ASSERT_FALSE(no_vocab);
  EXPECT_EQ(no_vocab.error().kind(), SpeechEngineErrorKind::Config);
  EXPECT_EQ(no_vocab.error().text().rfind("config error: Failed to read vocab file: ", 0), 0u);
  EXPECT_TRUE(logs.contains("Loading Canary decoder from"));  // all three sessions were built first
}

// A read that fails is an error, not a vocabulary cut short or read as empty.
TEST(CanaryVocab, AFailingReadIsAnError) {
  orvak::test::TempDir dir;
  // A directory in the file's place can be opened for reading on Linux, but the read itself fails,
  // so the error has to come from the read.
  std::filesystem::create_directories(dir / "vocab.txt");
  struct Case {
    std::filesystem::path path;
    const char* text;
  } cases[] = {{dir / "vocab.txt", "config error: Failed to read vocab file: Is a directory"},
               {"/proc/self/mem", "config error: Failed to read vocab file: Input/output error"}};
  // Reading /proc/self/mem from its start hits an unmapped address and gives an input/output
  // error. Both cases rely on Linux behaviour and its error texts.
  for (const auto& c : cases) {
    auto v = CanaryVocab::load(c.path);
    ASSERT_FALSE(v) << c.path;
    EXPECT_EQ(v.error().text(), c.text);
  }
}

TEST(CanaryVocab, LineFormat) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"<|endoftext|> 0\ntwo words 5\nneg -3\r\n", nullptr},
      {"<|endoftext|> 0\na 1\nnospace\n", "config error: Invalid vocab line 3: missing space separator"},
      {"<|endoftext|> 0\n\n   \nbad x\n", "config error: Invalid token ID on line 4: invalid digit found in string"},
      {"<|endoftext|> 0\nbig 99999999999999999999\n",
       "config error: Invalid token ID on line 2: number too large to fit in target type"},
      {"a 1\n", "config error: Vocabulary missing required <|endoftext|> token"},
      {"<|endoftext|> 0\ntwo words +5\nneg -3\n", nullptr},
      {"<|endoftext|> 0\ntwo +-5\n", "config error: Invalid token ID on line 2: invalid digit found in string"},
      {"<|endoftext|> 0\ntwo -+5\n", "config error: Invalid token ID on line 2: invalid digit found in string"},
      {"<|endoftext|> 0\ntwo ++5\n", "config error: Invalid token ID on line 2: invalid digit found in string"},
      {"", "config error: Vocabulary missing required <|endoftext|> token"},
  };
  for (const auto& c : cases) {
    orvak::test::TempDir dir;
    // Binary mode writes the bytes as given, including "\r\n". The unnamed stream closes at the
    // end of this statement, so the text is on disk before load reads it.
    std::ofstream(dir / "vocab.txt", std::ios::binary) << c.text;
    auto v = CanaryVocab::load(dir / "vocab.txt");
    if (!c.error) {
      ASSERT_TRUE(v) << v.error().text();
      // Each case that loads must therefore contain both "two words" with id 5 and "neg" with id
      // -3.
      EXPECT_EQ(v->token_to_id.at("two words"), 5);
      EXPECT_EQ(v->token_to_id.at("neg"), -3);
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
}

TEST(CanaryVocab, Detokenize) {
  orvak::test::TempDir dir;
  std::ofstream(dir / "vocab.txt") << "<|endoftext|> 0\n▁Hi 1\n▁there 2\n<b> 3\n<|x|> 4\n";
  auto v = CanaryVocab::load(dir / "vocab.txt");
  ASSERT_TRUE(v);
  // Id 4 is a <|...|> token and id 77 has no entry, so both vanish. The word marks become spaces
  // and the leading one is removed, while "<b>" stays as ordinary text.
  EXPECT_EQ(v->detokenize(std::vector<int64_t>{4, 1, 2, 3, 77}), "Hi there<b>");
}

}  // namespace
