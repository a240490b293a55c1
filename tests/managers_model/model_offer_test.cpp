// What a fresh registry offers on this build, row by row: the four Whisper rows download from
// the whisper.cpp hub repository, Breeze ASR and seven in-process rows from their public hub
// repositories, and all of them run; every other built-in row, preset and catalog row is greyed
// with its one reason; Parakeet V3 is the one recommended row that can be obtained; a model
// put into the models folder by hand (an in-process folder, Whisper Medium's old file) is found
// and usable, while a GGUF file on disk stays greyed.
#include <gtest/gtest.h>

#include <map>

#include "catalog/catalog.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_offer.h"
#include "tests/managers_model/model_env.h"

using namespace orvak::managers::model;
using orvak::managers::model::test::Env;
using orvak::test::touch;

namespace fs = std::filesystem;

namespace {

// The sentences the model screens show for each reason (their English catalogue entries).
std::string reason_text(OfferBlock b) {
  switch (b) {
    case OfferBlock::none: return "";
    case OfferBlock::gguf_not_supported: return "This build cannot run GGUF models.";
    case OfferBlock::no_download_source: return "No download source is known for this model.";
  }
  return "?";
}

struct Expected {
  bool downloadable;
  bool runnable;
  OfferBlock block;
  bool folder_by_hand;
  bool recommended;
  std::string hub_file;  // the file in ggerganov/whisper.cpp, for the Whisper rows
  std::string repo;      // the main repository of a row that is a set of hub files
};

constexpr auto none = OfferBlock::none;
constexpr auto gguf = OfferBlock::gguf_not_supported;
constexpr auto no_source = OfferBlock::no_download_source;

const std::map<std::string, Expected>& builtin_expectations() {
  static const std::map<std::string, Expected> rows = {
      {"small", {true, true, none, false, false, "ggml-small.bin", ""}},
      {"medium", {true, true, none, false, false, "ggml-medium-q5_0.bin", ""}},
      {"turbo", {true, true, none, false, false, "ggml-large-v3-turbo.bin", ""}},
      {"large", {true, true, none, false, false, "ggml-large-v3-q5_0.bin", ""}},
      {"breeze-asr", {true, true, none, false, false, "", "shdennlin/breeze-asr-25-ggml"}},
      {"parakeet-tdt-0.6b-v2", {true, true, none, false, false, "", "istupakov/parakeet-tdt-0.6b-v2-onnx"}},
      {"parakeet-tdt-0.6b-v3", {true, true, none, false, true, "", "istupakov/parakeet-tdt-0.6b-v3-onnx"}},
      {"moonshine-base", {true, true, none, false, false, "", "UsefulSensors/moonshine"}},
      {"moonshine-tiny-streaming-en", {false, true, no_source, true, false, "", ""}},
      {"moonshine-small-streaming-en", {false, true, no_source, true, false, "", ""}},
      {"moonshine-medium-streaming-en", {false, true, no_source, true, false, "", ""}},
      {"sense-voice-int8", {true, true, none, false, false, "", "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"}},
      {"gigaam-v3-e2e-ctc", {true, true, none, false, false, "", "istupakov/gigaam-v3-onnx"}},
      {"canary-180m-flash", {true, true, none, false, false, "", "istupakov/canary-180m-flash-onnx"}},
      {"canary-1b-v2", {true, true, none, false, false, "", "istupakov/canary-1b-v2-onnx"}},
      {"cohere-int8", {false, true, no_source, true, false, "", ""}},
      {"orvak-hinglish-fast", {false, false, gguf, false, false, "", ""}},
      {"orvak-hinglish-accurate", {false, false, gguf, false, false, "", ""}},
  };
  return rows;
}

}  // namespace

TEST(ModelOffer, EveryBuiltinPresetAndCatalogRowIsOfferedByTheRules) {
  Env env;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  std::map<std::string, Expected> expected = builtin_expectations();
  // Every catalog row is a GGUF file: greyed, never recommended.
  for (const auto& entry : orvak::catalog::catalog_entries()) expected.emplace(entry.id, Expected{false, false, gguf, false, false, "", ""});

  auto list = mm->get_available_models();
  ASSERT_EQ(list.size(), expected.size());
  for (const auto& m : list) {
    SCOPED_TRACE(m.id);
    auto it = expected.find(m.id);
    ASSERT_NE(it, expected.end());
    const Expected& e = it->second;
    ModelOffer o = model_offer(m);
    EXPECT_EQ(o.downloadable, e.downloadable);
    EXPECT_EQ(o.runnable, e.runnable);
    EXPECT_EQ(reason_text(o.block), reason_text(e.block));
    EXPECT_EQ(o.folder_by_hand, e.folder_by_hand);
    EXPECT_EQ(m.is_recommended, e.recommended);
    if (!e.hub_file.empty()) {
      EXPECT_EQ(m.source, (ModelSource{HuggingFaceSource{"ggerganov/whisper.cpp", "main"}}));
      EXPECT_EQ(m.filename, e.hub_file);
    } else if (!e.repo.empty()) {
      EXPECT_EQ(m.source, (ModelSource{HuggingFaceSource{e.repo, "main"}}));
    } else if (e.block == no_source) {
      EXPECT_EQ(m.source, ModelSource{LocalSource{}});
    }
  }
  // What a new user is sent to: the first recommended model that can be obtained and run.
  for (const auto& m : list) {
    if (!m.is_recommended) continue;
    EXPECT_EQ(m.id, "parakeet-tdt-0.6b-v3");
    break;
  }
}

TEST(ModelOffer, ModelsPutIntoTheFolderByHandAreFoundAndUsableButAGgufFileStaysGreyed) {
  Env env;
  fs::create_directories(env.models / "parakeet-tdt-0.6b-v3-int8");
  touch(env.models / "whisper-medium-q4_1.bin");         // Whisper Medium under its old name
  touch(env.models / "orvak-hinglish-fast-q8_0.gguf");   // a preset's file
  auto mm = env.make();
  ASSERT_TRUE(mm);

  struct Case {
    std::string id;
    bool downloaded;
    OfferBlock block;
  };
  for (const Case& c : std::vector<Case>{{"parakeet-tdt-0.6b-v3", true, none},
                                         {"medium", true, none},
                                         {"orvak-hinglish-fast", true, gguf},
                                         {"moonshine-tiny-streaming-en", false, no_source}}) {
    SCOPED_TRACE(c.id);
    auto m = mm->get_model_info(c.id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->is_downloaded, c.downloaded);
    EXPECT_EQ(reason_text(model_offer(*m).block), reason_text(c.block));
  }
  // The old file is Whisper Medium's, not a custom model of its own.
  EXPECT_FALSE(mm->get_model_info("whisper-medium-q4_1"));

  // A folder added while running is found by the rescan.
  fs::create_directories(env.models / "moonshine-tiny-streaming-en");
  mm->rescan_local_models();
  EXPECT_TRUE(mm->get_model_info("moonshine-tiny-streaming-en")->is_downloaded);
  EXPECT_EQ(model_offer(*mm->get_model_info("moonshine-tiny-streaming-en")).block, none);
}
