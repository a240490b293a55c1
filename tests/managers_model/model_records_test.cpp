/*
 * Pins down how a model record is written as JSON, how language codes and display names are
 * normalised, and how a model list is ordered. The JSON tests fill a ModelInfo, serialise it and
 * check either the parsed tree or the raw text, the latter where number formatting matters. The
 * ordering tests build small records, sort them in place and compare the ids that come out. Two
 * tests change process-wide locale settings, since neither JSON numbers nor model names may depend
 * on them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include "managers/model/model_info.h"
#include "managers/model/model_manager.h"
#include "tests/support/scoped_locale.h"

using namespace orvak::managers::model;

TEST(ModelRecords, JsonKeysInFieldOrderAndSourceForms) {
  ModelInfo m;
  m.id = "x";
  m.source = UrlSource{"https://h/x.bin", std::nullopt};
  m.accuracy_score = 0.6f;
  m.engine_type = EngineType::GigaAM;
  // Only ordered_json keeps the keys as they stand in the text; plain json sorts them by name,
  // which would hide a changed field order.
  auto j = nlohmann::ordered_json::parse(model_info_to_json(m));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "filename", "source", "size_mb",
                                            "is_downloaded", "is_downloading", "partial_size", "is_directory",
                                            "engine_type", "accuracy_score", "speed_score", "supports_translation",
                                            "is_recommended", "supported_languages", "supports_language_selection",
                                            "is_custom", "supports_streaming", "supports_language_detection"}));
  EXPECT_TRUE(j["source"]["Url"]["sha256"].is_null());
  EXPECT_EQ(j["engine_type"], "GigaAM");
  EXPECT_TRUE(j["supported_languages"].is_array());
  // Searched in the raw text because parsing hides the digits: 0.6f widened to double prints as
  // 0.6000000238418579. The comma in the pattern proves the number ends after 0.6.
  EXPECT_NE(model_info_to_json(m).find("\"accuracy_score\":0.6,"), std::string::npos);

  m.source = LocalSource{};
  m.engine_type = EngineType::MurmexCore;
  j = nlohmann::json::parse(model_info_to_json(m));
  // A source without data is a bare string, while the Url and HuggingFace forms are objects with
  // the variant name as their key.
  EXPECT_EQ(j["source"], "Local");
  EXPECT_EQ(j["engine_type"], "MurmexCore");

  m.source = HuggingFaceSource{"org/r", "main"};
  j = nlohmann::json::parse(model_info_to_json(m));
  EXPECT_EQ(j["source"]["HuggingFace"]["repo_id"], "org/r");
  EXPECT_EQ(j["source"]["HuggingFace"]["revision"], "main");
}

TEST(ModelRecords, ScoresUnderADecimalCommaLocale) {
  for (const char* name : orvak::test::kDecimalCommaLocales) {
    orvak::test::ScopedLocale locale(name);
    ORVAK_ASSERT_LOCALE(locale, name);
    ModelInfo m;
    m.accuracy_score = 0.6f;
    m.speed_score = 0.85f;
    const std::string json = model_info_to_json(m);
    // With a decimal comma 0.6 would come out as 0,6, which JSON reads as a separator, so the text
    // is checked under each locale.
    EXPECT_NE(json.find("\"accuracy_score\":0.6,\"speed_score\":0.85,"), std::string::npos) << name << ": " << json;
  }
}

TEST(ModelRecords, NormalizeLanguageCodes) {
  // Both Chinese script variants collapse to "zh", then repeats are dropped and the first
  // appearance decides the place: zh, en, zh, zh, en becomes zh, en.
  EXPECT_EQ(normalize_language_codes({"zh-Hant", "en", "zh", "zh-Hans", "en"}), (std::vector<std::string>{"zh", "en"}));
  // Matching is exact: other letter case is not folded and a leading space is not trimmed.
  EXPECT_EQ(normalize_language_codes({"ZH-HANS", "", " en", ""}), (std::vector<std::string>{"ZH-HANS", "", " en"}));
}

// Hyphens and underscores both separate words, and a run of them counts as one, so "my__model"
// gives "My Model". Upper-casing follows Unicode, where "ß" grows into "SS".
TEST(ModelRecords, CustomModelDisplayName) {
  struct Case {
    const char* stem;
    const char* name;
  } cases[] = {{"whisper-large_v3", "Whisper Large V3"}, {"my__model", "My Model"}, {"ßmall-x", "SSmall X"},
               {"--", ""}, {"éa", "Éa"}, {"already Up", "Already Up"}};
  for (auto& c : cases) EXPECT_EQ(custom_model_display_name(c.stem), c.name) << c.stem;
}

// A Turkish locale upper-cases "i" to a dotted capital; a model's name does not follow it.
TEST(ModelRecords, CustomModelDisplayNameIgnoresThePersonsLocale) {
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string name = custom_model_display_name("istanbul-model");
  // ICU calls do nothing when handed a failing status, so it is reset before the old default is
  // put back. The restore comes before the comparison, so a mismatch cannot leave later tests in
  // Turkish.
  status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(name, "Istanbul Model");
}

namespace {
// Sets just the fields the ordering tests vary; the others keep their defaults.
ModelInfo row(std::string id, std::string name, bool rec, float acc, float speed) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.is_recommended = rec;
  m.accuracy_score = acc;
  m.speed_score = speed;
  return m;
}
std::vector<std::string> ids(const std::vector<ModelInfo>& v) {
  std::vector<std::string> out;
  for (auto& m : v) out.push_back(m.id);
  return out;
}
}  // namespace

TEST(ModelListOrder, RanksThenRecommendationAccuracySpeedName) {
  std::vector<ModelInfo> v = {
      row("b", "b", false, 0.5f, 0.5f),
      row("a", "B", false, 0.5f, 0.5f),
      row("fast", "z", false, 0.5f, 0.9f),
      row("acc", "z", false, 0.9f, 0.1f),
      row("rec", "z", true, 0.1f, 0.1f),
      row("tilvo-computer/parakeet-tdt-0.6b-v3-gguf/parakeet-tdt-0.6b-v3-Q4_K_M.gguf", "q4", true, 1.0f, 1.0f),
      row("tilvo-computer/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf", "u", false, 0, 0),
      row("orvak-hinglish-accurate", "h", false, 0, 0),
      row("tilvo-computer/parakeet-tdt-0.6b-v3-gguf/parakeet-tdt-0.6b-v3-Q8_0.gguf", "v3", false, 0, 0),
      row("orvak-hinglish-fast", "h", false, 0, 0),
      row("prefix-long", "ab", false, 0.5f, 0.5f),
      row("prefix", "a", false, 0.5f, 0.5f),
  };
  sort_models(v);
  // The first four rows have zero scores and no recommendation, so only their rank puts them ahead
  // of "rec". Next, accuracy outweighs speed: "acc" (0.9, 0.1) precedes "fast" (0.5, 0.9). The
  // last four tie on scores and fall back to the name by byte value: "B", "a", "ab", "b".
  EXPECT_EQ(ids(v), (std::vector<std::string>{
                        "orvak-hinglish-fast",
                        "tilvo-computer/parakeet-tdt-0.6b-v3-gguf/parakeet-tdt-0.6b-v3-Q8_0.gguf",
                        "orvak-hinglish-accurate",
                        "tilvo-computer/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf",
                        "tilvo-computer/parakeet-tdt-0.6b-v3-gguf/parakeet-tdt-0.6b-v3-Q4_K_M.gguf",
                        "rec", "acc", "fast", "a", "prefix", "prefix-long", "b"}));
}

TEST(ModelListOrder, RankValuesAndTies) {
  EXPECT_EQ(model_sort_rank("orvak-hinglish-fast"), 10u);
  EXPECT_EQ(model_sort_rank("orvak-hinglish-accurate"), 30u);
  EXPECT_EQ(model_sort_rank("tilvo-computer/whisper-medium-gguf/whisper-medium-Q8_0.gguf"), 80u);
  EXPECT_EQ(model_sort_rank("tilvo-computer/Fun-ASR-MLT-Nano-2512-gguf/Fun-ASR-MLT-Nano-2512-Q8_0.gguf"), 200u);
  // An id without a rank gets the largest 32-bit unsigned value, which places it after the ranked
  // ones.
  EXPECT_EQ(model_sort_rank("small"), 4294967295u);
  // Equal in all but the id, and given with "2" first, so a sort that used the id as a last
  // tie-break would swap them.
  std::vector<ModelInfo> tie = {row("2", "n", false, 0, 0), row("1", "n", false, 0, 0)};
  sort_models(tie);
  EXPECT_EQ(ids(tie), (std::vector<std::string>{"2", "1"}));  // stable
  std::vector<ModelInfo> none;
  sort_models(none);
  EXPECT_TRUE(none.empty());
}
