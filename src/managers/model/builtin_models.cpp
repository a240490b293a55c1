// The rows every registry starts with. The four Whisper rows are files of the public
// whisper.cpp model repository on the Hugging Face hub, fetched through the hub route into the
// shared cache. Breeze ASR and seven in-process rows are sets of files of public hub
// repositories in exactly the layout their engines read, fetched into the models folder. The
// streaming Moonshine rows and Cohere have no public copy in their engines' layout: a user who
// has the files puts them into the models folder by hand.

#include <algorithm>
#include <map>
#include <string>

#include "managers/model/hub_file_set.h"
#include "managers/model/model_manager.h"

namespace orvak::managers::model {

namespace {

// Builds the fixed catalogue of speech models as plain data, without touching network or disk.
// builtin_models() walks a local table and turns each row into a ModelInfo. It looks up the row's
// id in a table of file sets to decide the revision and the size shown, and takes the source kind
// from whether the row names a repository. hub_file_set() exposes the same lookup to other code,
// so both see the same sets. hinglish_presets() fills a second, separate list whose files come
// from a release download address. The tables are tied together by model id, so an id must be
// spelled alike in both.
constexpr const char* WHISPER_REPO_ID = "ggerganov/whisper.cpp";
constexpr const char* WHISPER_REPO_REVISION = "main";
constexpr const char* HUB_SET_REVISION = "main";
constexpr const char* PARAKEET_V3_REPO = "istupakov/parakeet-tdt-0.6b-v3-onnx";
constexpr const char* MODEL_RELEASE_BASE_URL = "https://github.com/orvak/orvak/releases/download/models-v1";

// The 100 language codes offered by the Whisper and Breeze rows. The list is built once, on the
// first call, and handed out by reference. The codes are Whisper's own, so Javanese is "jw" and
// not the ISO "jv", and two codes, "haw" and "yue", have three letters; code that reads them must
// not assume two.
const std::vector<std::string>& whisper_languages() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

// The 25 codes behind the "25 European languages" in the Parakeet V3 and Canary 1B descriptions.
// Russian and Ukrainian are among them, so this is not a list of EU languages. Changing it affects
// both models and leaves the number in their descriptions stale.
const std::vector<std::string>& european_languages() {
  static const std::vector<std::string> codes = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                 "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                 "ro", "sk", "sl", "es", "sv", "ru", "uk"};
  return codes;
}

// One line of the table in builtin_models(), filled by position. The two floats stand side by
// side, as do the four flags, so swapping neighbours still compiles and silently gives a model the
// wrong scores or abilities. Keep the field order and the table in step.
struct Row {
  const char* id;
  const char* name;
  const char* description;
  const char* filename;  // in the models folder, and for a Whisper row its path in the repository
  // The hub repository: the Whisper rows' one, a set's main one, or none (no download source).
  const char* repo;
  // In units of 2^20 bytes, the same unit listed_size_mb() computes, so the two can be compared
  // directly.
  std::uint64_t size_mb;
  bool is_directory;
  EngineType engine;
  float accuracy;
  float speed;
  std::vector<std::string> languages;
  bool translation, selection, detection, recommended;
};

using Sizes = std::optional<std::uint64_t>;

// For a file that keeps its repository path as its local name. Leaving the size out means "not
// listed": such a file adds nothing to the sum in listed_size_mb(), so a set with gaps gives only
// a lower bound.
HubSetFile same_name(const char* repo, const char* path, Sizes size = std::nullopt) {
  return HubSetFile{repo, path, path, size};
}

// Parakeet's four files; the Canary repositories carry no preprocessor, and Canary reads the
// same 128-band one, so theirs comes from the Parakeet V3 repository (a copy in each folder).
std::vector<HubSetFile> canary_files(const char* repo, Sizes encoder, Sizes decoder) {
  // Each file names its own repository, which is what lets one set draw on two. The decoder is
  // "decoder-model" here, while the Parakeet sets have "decoder_joint-model", so the lists are not
  // interchangeable.
  return {same_name(repo, "encoder-model.int8.onnx", encoder), same_name(repo, "decoder-model.int8.onnx", decoder),
          same_name(repo, "vocab.txt"), same_name(PARAKEET_V3_REPO, "nemo128.onnx", 139'764)};
}

// Built once on first use and never changed afterwards, so pointers into it stay valid until the
// program shuts down. std::less<> allows a lookup by string_view without making a std::string
// first.
const std::map<std::string, HubFileSet, std::less<>>& hub_file_sets() {
  static const std::map<std::string, HubFileSet, std::less<>> sets = [] {
    std::map<std::string, HubFileSet, std::less<>> m;
    // Assigning through m[id] means a second add() with the same id would replace the first set
    // without any error.
    auto add = [&](const char* id, std::vector<HubSetFile> files) { m[id] = HubFileSet{HUB_SET_REVISION, std::move(files)}; };
    const char* v2 = "istupakov/parakeet-tdt-0.6b-v2-onnx";
    add("parakeet-tdt-0.6b-v2", {same_name(v2, "encoder-model.int8.onnx", 652'184'014),
                                 same_name(v2, "decoder_joint-model.int8.onnx"), same_name(v2, "nemo128.onnx"),
                                 same_name(v2, "vocab.txt", 9'384)});
    add("parakeet-tdt-0.6b-v3", {same_name(PARAKEET_V3_REPO, "encoder-model.int8.onnx"),
                                 same_name(PARAKEET_V3_REPO, "decoder_joint-model.int8.onnx", 18'202'004),
                                 same_name(PARAKEET_V3_REPO, "nemo128.onnx", 139'764),
                                 same_name(PARAKEET_V3_REPO, "vocab.txt", 93'939)});
    add("canary-180m-flash", canary_files("istupakov/canary-180m-flash-onnx", 133'710'896, 79'520'211));
    add("canary-1b-v2", canary_files("istupakov/canary-1b-v2-onnx", 859'078'138, 170'040'374));
    const char* giga = "istupakov/gigaam-v3-onnx";
    // Here the repository path and the local name differ: the files are stored under the plain
    // names "model.int8.onnx" and "vocab.txt".
    add("gigaam-v3-e2e-ctc", {HubSetFile{giga, "v3_e2e_ctc.int8.onnx", "model.int8.onnx", 224'893'347},
                              HubSetFile{giga, "v3_e2e_ctc_vocab.txt", "vocab.txt", std::nullopt}});
    const char* sense = "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    add("sense-voice-int8", {same_name(sense, "model.int8.onnx"), same_name(sense, "tokens.txt")});
    const char* moon = "UsefulSensors/moonshine";
    // The nested repository folders are dropped, so the three files lie directly in the model's
    // folder.
    add("moonshine-base", {HubSetFile{moon, "onnx/merged/base/float/encoder_model.onnx", "encoder_model.onnx", std::nullopt},
                           HubSetFile{moon, "onnx/merged/base/float/decoder_model_merged.onnx", "decoder_model_merged.onnx",
                                      std::nullopt},
                           HubSetFile{moon, "onnx/merged/base/float/tokenizer.json", "tokenizer.json", std::nullopt}});
    // A set of a single file. Its row is not a directory, so the local name given here must equal
    // the row's filename, "breeze-asr-q5_k.bin".
    add("breeze-asr", {HubSetFile{"shdennlin/breeze-asr-25-ggml", "ggml-breeze-asr-25-q5_k.bin", "breeze-asr-q5_k.bin",
                                  std::nullopt}});
    return m;
  }();
  return sets;
}

// The card's size before the hub has answered: the row's figure, unless the files whose
// sizes are listed already add up to more (a figure below what will be fetched misleads).
std::uint64_t listed_size_mb(const HubFileSet& set, std::uint64_t row_mb) {
  std::uint64_t known = 0;
  for (const auto& f : set.files) known += f.size.value_or(0);
  constexpr std::uint64_t kMb = 1u << 20;
  // Rounds up to whole units before comparing. Parakeet V2 lists 652,184,014 + 9,384 = 652,193,398
  // bytes, which is just under 622 units, so 622 replaces the row's 451. Parakeet V3 lists only
  // its small files, 18 units, so its 456 stands. With no listed size the sum is 0 and the row's
  // figure is kept.
  return std::max(row_mb, (known + kMb - 1) / kMb);
}

}  // namespace

// Gives null for a model that is not fetched as a set: the four Whisper rows, the rows without a
// repository, and the Hinglish presets. The caller does not own the result and must not free it.
const HubFileSet* hub_file_set(std::string_view model_id) {
  const auto& sets = hub_file_sets();
  auto it = sets.find(model_id);
  return it == sets.end() ? nullptr : &it->second;
}

// Every call builds the table afresh and returns an independent list in table order, so a caller
// may alter its copy freely.
std::vector<ModelInfo> builtin_models() {
  using E = EngineType;
  const auto& W = whisper_languages();
  const auto& EU = european_languages();
  const std::vector<std::string> en = {"en"};
  // Parakeet V3 is the one recommended row. The two Canary rows are the only ones without language
  // detection. Rows whose repository is nullptr get a local source below.
  const Row rows[] = {
      {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", WHISPER_REPO_ID, 465, false,
       E::MurmexCore, 0.6f, 0.85f, W, true, true, true, false},
      {"medium", "Whisper Medium", "Good accuracy, medium speed", "ggml-medium-q5_0.bin", WHISPER_REPO_ID,
       514, false, E::MurmexCore, 0.75f, 0.6f, W, true, true, true, false},
      {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin", WHISPER_REPO_ID,
       1549, false, E::MurmexCore, 0.8f, 0.4f, W, false, true, true, false},
      {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin", WHISPER_REPO_ID,
       1031, false, E::MurmexCore, 0.85f, 0.3f, W, true, true, true, false},
      {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.",
       "breeze-asr-q5_k.bin", "shdennlin/breeze-asr-25-ggml", 1030, false, E::MurmexCore, 0.85f, 0.35f, W, false, true,
       true, false},
      {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
       "parakeet-tdt-0.6b-v2-int8", "istupakov/parakeet-tdt-0.6b-v2-onnx", 451, true, E::Parakeet, 0.85f, 0.85f, en, false,
       false, true, false},
      {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
       "parakeet-tdt-0.6b-v3-int8", PARAKEET_V3_REPO, 456, true, E::Parakeet, 0.8f, 0.85f, EU, false,
       false, true, true},
      {"moonshine-base", "Moonshine Base", "Very fast, English only. Handles accents well.", "moonshine-base",
       "UsefulSensors/moonshine", 55, true, E::Moonshine, 0.7f, 0.9f, en, false, false, true, false},
      {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only", "moonshine-tiny-streaming-en",
       nullptr, 31, true, E::MoonshineStreaming, 0.55f, 0.95f, en, false, false, true,
       false},
      {"moonshine-small-streaming-en", "Moonshine V2 Small", "Fast, English only. Good balance of speed and accuracy.",
       "moonshine-small-streaming-en", nullptr, 99, true, E::MoonshineStreaming, 0.65f,
       0.9f, en, false, false, true, false},
      {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
       "moonshine-medium-streaming-en", nullptr, 192, true, E::MoonshineStreaming,
       0.75f, 0.8f, en, false, false, true, false},
      {"sense-voice-int8", "SenseVoice", "Very fast. Chinese, English, Japanese, Korean, Cantonese.",
       "sense-voice-int8", "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", 152, true, E::SenseVoice, 0.65f, 0.95f,
       {"zh", "en", "yue", "ja", "ko"}, false, true, true, false},
      {"gigaam-v3-e2e-ctc", "GigaAM v3", "Russian speech recognition. Fast and accurate.", "giga-am-v3-int8",
       "istupakov/gigaam-v3-onnx", 151, true, E::GigaAM, 0.85f, 0.75f, {"ru"}, false, false, true, false},
      {"canary-180m-flash", "Canary 180M Flash", "Very fast. English, German, Spanish, French. Supports translation.",
       "canary-180m-flash", "istupakov/canary-180m-flash-onnx", 146, true, E::Canary, 0.75f, 0.85f,
       {"en", "de", "es", "fr"}, true, true, false, false},
      {"canary-1b-v2", "Canary 1B v2", "Accurate multilingual. 25 European languages. Supports translation.",
       "canary-1b-v2", "istupakov/canary-1b-v2-onnx", 691, true, E::Canary, 0.85f, 0.7f, EU, true, true, false, false},
      {"cohere-int8", "Cohere", "A large, slower, but very accurate multilingual model.", "cohere-int8",
       nullptr, 1708, true, E::Cohere, 0.9f, 0.6f,
       {"en", "fr", "de", "it", "es", "pt", "el", "nl", "pl", "zh", "ja", "ko", "vi", "ar"}, false, true, true,
       false},
  };
  std::vector<ModelInfo> out;
  out.reserve(std::size(rows));
  for (const auto& r : rows) {
    ModelInfo m;
    m.id = r.id;
    m.name = r.name;
    m.description = r.description;
    m.filename = r.filename;
    // Looked up by id, not filename, because the two can differ: "gigaam-v3-e2e-ctc" is stored as
    // "giga-am-v3-int8".
    const HubFileSet* set = hub_file_set(r.id);
    // The repository alone decides the kind of source. A row with a repository but no set falls
    // back to the Whisper revision, which fits only the Whisper rows; a new row from another
    // repository needs a set under its id.
    if (!r.repo) m.source = LocalSource{};
    else m.source = HuggingFaceSource{r.repo, set ? set->revision : WHISPER_REPO_REVISION};
    // For a set the figure can exceed the table's: Canary 180M Flash has 146 in its row but shows
    // 204, from 213,370,871 listed bytes.
    m.size_mb = set ? listed_size_mb(*set, r.size_mb) : r.size_mb;
    m.is_directory = r.is_directory;
    m.engine_type = r.engine;
    m.accuracy_score = r.accuracy;
    m.speed_score = r.speed;
    m.supported_languages = r.languages;
    m.supports_translation = r.translation;
    m.supports_language_selection = r.selection;
    m.supports_language_detection = r.detection;
    m.is_recommended = r.recommended;
    out.push_back(std::move(m));
  }
  return out;
}

// Gives a second name to look for when the current file is absent; every id but "medium" has none.
std::optional<std::string> former_filename(std::string_view id) {
  // Whisper Medium came as a q4_1 file before the hub's q5_0 file; a copy of the old file in
  // the models folder still serves.
  if (id == "medium") return std::string("whisper-medium-q4_1.bin");
  return std::nullopt;
}

// These models have no entry in the hub tables, so their sizes are taken as written, with no
// correction from listed files.
std::vector<ModelInfo> hinglish_presets() {
  struct Preset {
    const char* id;
    const char* name;
    const char* description;
    const char* filename;
    std::uint64_t size_mb;
    float accuracy;
    float speed;
  };
  static const Preset presets[] = {
      {"orvak-hinglish-fast", "Hinglish Fast",
       "Hinglish and English, written in Roman letters. Small and quick on any computer.",
       "orvak-hinglish-fast-q8_0.gguf", 81, 0.72f, 0.95f},
      {"orvak-hinglish-accurate", "Hinglish Accurate",
       "Hinglish and English, written in Roman letters. Larger and more accurate, best on Apple Silicon Macs or "
       "PCs with a graphics card.",
       "orvak-hinglish-accurate-q5_k_m.gguf", 591, 0.84f, 0.55f},
  };
  std::vector<ModelInfo> out;
  for (const auto& p : presets) {
    ModelInfo m;
    m.id = p.id;
    m.name = p.name;
    m.description = p.description;
    m.filename = p.filename;
    // The base address has no trailing slash, so one is added. It must become a std::string first,
    // since two C strings cannot be joined with +.
    m.source = UrlSource{std::string(MODEL_RELEASE_BASE_URL) + "/" + p.filename, std::nullopt};
    m.size_mb = p.size_mb;
    m.accuracy_score = p.accuracy;
    m.speed_score = p.speed;
    // The language is given as Hindi alone, although the descriptions also promise English and the
    // output is in Roman letters.
    m.supported_languages = {"hi"};
    m.is_recommended = true;
    m.supports_language_detection = true;
    m.engine_type = EngineType::MurmexCore;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace orvak::managers::model
