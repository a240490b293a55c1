// The in-process engines behind their one interface: the factory loads each engine type from
// its synthetic model, each engine turns the user's language and translation choice into its
// own request, and its failures carry its name.

#include <gtest/gtest.h>

#include <filesystem>

#include "managers/transcription/loaded_engine.h"
#include "tests/support/synthetic_models.h"

namespace orvak::managers::transcription {
namespace {

namespace fs = std::filesystem;
using orvak::managers::model::EngineType;

fs::path synthetic(const char* family) { return orvak::test::synthetic_model_dir(family); }

// One row drives one pass of the load-and-run test: `family` picks the model folder and `name` is
// the exact text the loaded engine must return from name().
struct Kind {
  EngineType type;
  const char* family;  // the synthetic model's folder
  const char* name;
};
// MurmexCore has no row because load_engine refuses it, as the next test checks. Nothing compares
// this table with the enum, so a type without a row goes untested here.
const Kind kKinds[] = {
    {EngineType::Parakeet, "parakeet", "Parakeet"},
    {EngineType::Moonshine, "moonshine", "Moonshine"},
    {EngineType::MoonshineStreaming, "moonshine_streaming", "Moonshine streaming"},
    {EngineType::SenseVoice, "sense_voice", "SenseVoice"},
    {EngineType::GigaAM, "gigaam", "GigaAM"},
    {EngineType::Canary, "canary", "Canary"},
    {EngineType::Cohere, "cohere", "Cohere"},
};

TEST(EngineFactory, LoadsEveryInProcessEngineTypeAndRunsIt) {
  for (const auto& k : kKinds) {
    auto engine = load_engine(k.type, synthetic(k.family), "m");
    // The engine is dereferenced below, so a failed load has to end the test; the rows after it
    // are then not tried.
    ASSERT_TRUE(engine) << k.family << ": " << engine.error();
    EXPECT_EQ((*engine)->name(), k.name);
    // Constant low-level input with a default request: only success counts, not the text that
    // comes back.
    auto text = run_engine(**engine, std::vector<float>(16000, 0.01f), {});
    EXPECT_TRUE(text) << k.family << ": " << text.error();
  }
}

TEST(EngineFactory, LoadOptionsWithoutAFolderAreRefusedWithTheEnginesLoadText) {
  auto engine = load_engine(EngineType::GigaAM, fs::path(), "m");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Failed to load gigaam model m: config error: no model folder was given");
  // The folder is one that loads as Parakeet above, so the refusal comes from the engine type and
  // not from a missing model.
  EXPECT_FALSE(load_engine(EngineType::MurmexCore, synthetic("parakeet"), "m"));
}

TEST(EngineFactory, EachEngineTakesWhatItUnderstandsOfTheUsersChoice) {
  struct Case {
    EngineType type;
    const char* family;
    const char* language;
    bool translate_setting;
    // The language expected in the request; nullopt means the engine is given none, which an empty
    // string would not equal.
    std::optional<std::string> asked;
    bool translate;
  };
  // "auto" and languages an engine does not take both end as nullopt: SenseVoice keeps "yue" but
  // drops "de", and Parakeet drops even "en". With the translate setting on, only the Canary row
  // expects it to reach the request.
  const Case cases[] = {
      {EngineType::SenseVoice, "sense_voice", "yue", true, "yue", false},
      {EngineType::SenseVoice, "sense_voice", "de", false, std::nullopt, false},
      {EngineType::SenseVoice, "sense_voice", "auto", false, std::nullopt, false},
      {EngineType::Canary, "canary", "auto", true, std::nullopt, true},
      {EngineType::Canary, "canary", "de", false, "de", false},
      {EngineType::Cohere, "cohere", "fr", true, "fr", false},
      {EngineType::Cohere, "cohere", "auto", false, std::nullopt, false},
      {EngineType::Parakeet, "parakeet", "en", true, std::nullopt, false},
      {EngineType::GigaAM, "gigaam", "ru", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto engine = load_engine(c.type, synthetic(c.family), "m");
    ASSERT_TRUE(engine) << engine.error();
    settings::AppSettings s;
    s.translate_to_english = c.translate_setting;
    // The request is only built and compared, never run.
    const SpeechRequest request = engine_call(**engine, c.language, s);
    EXPECT_EQ(request.language, c.asked) << c.family << " " << c.language;
    EXPECT_EQ(request.translate, c.translate) << c.family << " " << c.language;
  }
}

}  // namespace
}  // namespace orvak::managers::transcription
