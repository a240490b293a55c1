/*
 * Checks the SenseVoice engine against synthetic models, from metadata read at load to text and
 * timed segments. Samples become mel frames, frames are stacked into overlapping rows and
 * normalised, and the model's scripted output is decoded into pieces. The regular form takes a
 * language and a normalisation choice and skips four leading output positions; the nano form uses
 * neither and skips nothing. Feature values are also compared with a stored reference, and folders
 * with unusable metadata must fail at load.
 */
#include "vocalith/onnx/sense_voice/sense_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/support/log_capture.h"
#include "vocalith/features/lfr.h"

namespace {

using vocalith::onnx::sense_voice::SenseVoiceEngine;
using vocalith::onnx::SpeechEngineErrorKind;
namespace fs = std::filesystem;

// As in the other engine's tests, the root folder comes from a macro that must be defined at
// compile time.
fs::path models(const std::string& folder) { return fs::path(ORVAK_TEST_ONNX_MODELS) / "sense_voice" / folder; }

// Samples for R stacked rows with the default window 7 and shift 6: T = 6R + 1 frames.
std::vector<float> samples_for_rows(size_t rows) {
  // The first row takes 7 frames and each further one 6 more. For 32 rows that is 193 frames, so
  // 400 + 192 * 160 = 31120 samples: one full 400-sample window plus a 160-sample step for each
  // later frame.
  const size_t frames = 6 * rows + 1;
  return std::vector<float>(400 + (frames - 1) * 160, 0.01f);
}

// Output positions count the four skipped ones, so position 4 is time 0 and position 6 is 0.12 s.
// One position lasts 0.06 s, six frames of 10 ms.
float at(int frame) { return static_cast<float>(frame - 4) * 0.06f; }

TEST(SenseVoiceEngine, DefaultMetadataAndLanguageTable) {
  auto e = SenseVoiceEngine::load(models("model"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_FALSE(e->is_nano());
  EXPECT_EQ(e->lfr_window_size(), 7u);
  EXPECT_EQ(e->lfr_window_shift(), 6u);
  EXPECT_EQ(e->blank_id(), 0);
  EXPECT_EQ(e->with_itn(), 14);
  EXPECT_EQ(e->without_itn(), 15);
  EXPECT_FALSE(e->normalize_samples());
  const std::map<std::string, int32_t> defaults{{"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}};
  EXPECT_EQ(e->language_ids(), defaults);
}

// The scripted model echoes the ids it was fed as "lang" and "itn" pieces, which lets the text
// prove what the engine passed in.
TEST(SenseVoiceEngine, TranscribesScriptWithIdsAndTokenTiming) {
  auto e = SenseVoiceEngine::load(models("model"));
  ASSERT_TRUE(e);
  auto r = e->transcribe(samples_for_rows(32), "auto", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "lang0 itn14 Hello world don't<|special|>");
  ASSERT_TRUE(r->segments);
  const auto& s = *r->segments;
  // Frames 4, 6, 8, 9, 12, 14, 15, 16, 18, 20; the first four positions were skipped.
  const int frames[] = {4, 6, 8, 9, 12, 14, 15, 16, 18, 20};
  ASSERT_EQ(s.size(), 10u);
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_FLOAT_EQ(s[i].start, at(frames[i])) << i;
    if (i + 1 < s.size()) {
      // A segment lasts until the next emitted token, so blank positions in between lengthen it:
      // the first one runs from 0 to 0.12 s.
      EXPECT_FLOAT_EQ(s[i].end, at(frames[i + 1])) << i;
    }
  }
  // The last token has no successor and lasts one position.
  EXPECT_FLOAT_EQ(s.back().end, s.back().start + 0.06f);
  // Segments keep the raw piece with its word mark, whereas the full text has spaces there and
  // joins the apostrophe into "don't".
  EXPECT_EQ(s[2].text, "▁Hel");
  EXPECT_EQ(s[6].text, "▁'");
  EXPECT_EQ(s[9].text, "");  // an id without a piece still has its segment
}

// The language name is looked up in the model's own table, and the flag picks id 14 or 15.
// Comparing just the prefix leaves the rest of the script to the test above.
TEST(SenseVoiceEngine, LanguageAndNormalisationIds) {
  auto e = SenseVoiceEngine::load(models("model"));
  ASSERT_TRUE(e);
  struct Case {
    const char* language;
    bool itn;
    const char* prefix;
  } cases[] = {{"auto", true, "lang0 itn14 "}, {"yue", false, "lang7 itn15 "}, {"", true, "lang0 itn14 "},
               {"ko", true, "lang12 itn14 "}};
  for (const auto& c : cases) {
    auto r = e->transcribe(samples_for_rows(32), c.language, c.itn);
    ASSERT_TRUE(r) << c.language;
    EXPECT_EQ(r->text.rfind(c.prefix, 0), 0u) << c.language << ": " << r->text;
  }
  auto only_en = SenseVoiceEngine::load(models("only_en"));
  ASSERT_TRUE(only_en) << only_en.error().text();
  auto en = only_en->transcribe(samples_for_rows(32), "en", false);
  ASSERT_TRUE(en);
  EXPECT_EQ(en->text.rfind("lang4 itn15 ", 0), 0u);
  auto empty = only_en->transcribe(samples_for_rows(32), "", false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text.rfind("lang0 ", 0), 0u);
  // This model's table has no "auto" entry, so a name that works with the default model is refused
  // here.
  auto refused = only_en->transcribe(samples_for_rows(32), "auto", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "config error: Unknown language: auto");
}

TEST(SenseVoiceEngine, TooFewFramesGiveEmptyResultBeforeLanguageLookup) {
  auto e = SenseVoiceEngine::load(models("only_en"));
  ASSERT_TRUE(e);
  // (1359 - 400) / 160 rounds down to 5, plus 1 gives 6 frames, one short of a row. The unknown
  // "xx" raises no error because the engine returns before looking it up.
  auto r = e->transcribe(std::vector<float>(1359, 0.01f), "xx", true);  // 6 frames
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "");
  EXPECT_FALSE(r->segments);
  auto one = e->transcribe(std::vector<float>(1360, 0.01f), "en", true);  // 7 frames: one row
  ASSERT_TRUE(one) << one.error().text();
  // The "itn" piece would come at position 6, past the end of this short output.
  EXPECT_EQ(one->text, "lang4");  // the output has 5 positions: leading four and the language
}

TEST(SenseVoiceEngine, NanoForm) {
  // Capturing must begin before load, which is when the nano message is logged.
  orvak::test::LogCapture logs;
  auto e = SenseVoiceEngine::load(models("nano"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_TRUE(e->is_nano());
  EXPECT_TRUE(e->language_ids().empty());
  EXPECT_TRUE(logs.contains("FunASR Nano model detected, applying base64 decode to tokens"));
  // The nano form has no language table, so an unknown name is accepted. Its text lacks the "lang"
  // and "itn" pieces, which leaves 8 segments instead of 10.
  auto r = e->transcribe(samples_for_rows(32), "does-not-matter", false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "Hello world don't<|special|>");
  ASSERT_TRUE(r->segments);
  ASSERT_EQ(r->segments->size(), 8u);
  EXPECT_FLOAT_EQ((*r->segments)[0].start, 4 * 0.06f);  // nothing skipped
  EXPECT_EQ((*r->segments)[0].text, "▁Hel");
}

TEST(SenseVoiceEngine, StackedNormalisedFeaturesMatchReference) {
  std::ifstream in(models("features") / "input.f32", std::ios::binary);
  // 3000 samples give 17 frames, since (3000 - 400) / 160 rounds down to 16, and so 2 stacked
  // rows.
  std::vector<float> x(3000);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  ASSERT_TRUE(in);
  std::ifstream g(models("features") / "lfr_cmvn.f32", std::ios::binary);
  // The reference file starts with two 32-bit numbers, rows and columns, followed by the values
  // row by row.
  uint32_t dims[2];
  g.read(reinterpret_cast<char*>(dims), sizeof dims);
  std::vector<float> golden(size_t{dims[0]} * dims[1]);
  g.read(reinterpret_cast<char*>(golden.data()), static_cast<std::streamsize>(golden.size() * sizeof(float)));
  // A short read sets the stream's fail state, so this also catches a truncated file.
  ASSERT_TRUE(g);

  // The engine feeds the model what the reference computes: its graph compares the rows.
  auto e = SenseVoiceEngine::load(models("features"));
  ASSERT_TRUE(e) << e.error().text();
  auto r = e->transcribe(x, "en", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "ok");

  // And element by element: the lists the model carries, applied by the shared helpers.
  std::vector<float> neg_mean(560), inv_stddev(560);
  // These formulas must stay equal to the lists stored in the model. inv_stddev runs from 0.5 to
  // 1.1, the bound used for the tolerance below.
  for (size_t c = 0; c < 560; ++c) {
    neg_mean[c] = -static_cast<float>(c % 13) - 3.0f;
    inv_stddev[c] = 0.5f + static_cast<float>(c % 7) * 0.1f;
  }
  auto rows = vocalith::onnx::sense_voice::sense_voice_features(x, false, 7, 6, neg_mean, inv_stddev);
  // The sizes are checked first so that the loop compares matching positions.
  ASSERT_EQ(rows.rows, dims[0]);
  ASSERT_EQ(rows.width, dims[1]);
  for (size_t i = 0; i < golden.size(); ++i) {
    // Log-mel rounding of quiet bands (see the mel tests), scaled by at most 1.1.
    ASSERT_NEAR(rows.values[i], golden[i], 0.06f) << "row " << i / 560 << " column " << i % 560;
  }
}

TEST(LfrStacking, RowsOverlapAndTrailingFramesAreDropped) {
  vocalith::features::MelMatrix mel{14, 2, {}};
  // A value is frame * 2 + band, so each number tells which frame it came from: 12 and 13 are
  // frame 6.
  for (size_t i = 0; i < 28; ++i) mel.values.push_back(static_cast<float>(i));
  auto lfr = vocalith::features::stack_lfr_frames(mel, 7, 6);
  ASSERT_EQ(lfr.rows, 2u);  // frames 0..6 and 6..12; frame 13 dropped
  EXPECT_EQ(lfr.width, 14u);
  EXPECT_EQ(lfr.values[0], 0.0f);
  EXPECT_EQ(lfr.values[13], 13.0f);
  EXPECT_EQ(lfr.values[14], 12.0f);  // row 1 starts at frame 6
  EXPECT_EQ(lfr.values[27], 25.0f);
  // Six frames cannot fill a window of seven, so no row comes out.
  EXPECT_EQ(vocalith::features::stack_lfr_frames(vocalith::features::MelMatrix{6, 2, std::vector<float>(12)}, 7, 6).rows, 0u);
}

// Bad metadata is refused at load rather than at the first transcription. The 560 columns are 7
// stacked frames of 80 values. "-6" parses as a number and fails the range check, while two signs
// already fail the parse.
TEST(SenseVoiceEngine, UnusableMetadataFailsTheLoad) {
  struct Case {
    const char* folder;
    const char* text;
  } cases[] = {
      {"bad_window", "config error: invalid metadata 'lfr_window_size': must be at least 1, got 0"},
      {"bad_shift", "config error: invalid metadata 'lfr_window_shift': must be at least 1, got -6"},
      {"bad_cmvn", "config error: CMVN lists too short: neg_mean has 100 and inv_stddev 100 values, the features "
                   "have 560 columns"},
      {"bad_cmvn_stddev", "config error: CMVN lists too short: neg_mean has 560 and inv_stddev 0 values, the "
                          "features have 560 columns"},
      {"bad_trailing_comma", "config error: failed to parse floats in 'neg_mean': cannot parse float from empty string"},
      {"bad_no_vocab_size", "config error: Missing required metadata key: vocab_size"},
      {"bad_integer", "config error: failed to parse 'blank_id': invalid digit found in string"},
      {"bad_two_signs", "config error: failed to parse 'lfr_window_shift': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto e = SenseVoiceEngine::load(models(c.folder));
    ASSERT_FALSE(e) << c.folder;
    EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::Config) << c.folder;
    EXPECT_EQ(e.error().text(), c.text);
  }
}

TEST(SenseVoiceEngine, MissingFilesAreReportedModelFirst) {
  auto e = SenseVoiceEngine::load(models("does-not-exist"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), SpeechEngineErrorKind::ModelNotFound);
  // detail holds just the path, without the wording that text adds around it.
  EXPECT_EQ(e.error().detail(), (models("does-not-exist") / "model.onnx").string());
}

}  // namespace
