// The rows every registry starts with. The four Whisper rows are files of the public
// whisper.cpp model repository on the Hugging Face hub, fetched through the hub route (whose
// entity tag is the file's SHA-256). No public host serves Breeze ASR in whisper.cpp's format
// nor the in-process engines' archives: those rows have no download source, and a user who
// has the files puts them into the models folder by hand.

#include <string>

#include "managers/model/model_manager.h"

namespace orvak::managers::model {

namespace {

constexpr const char* WHISPER_REPO_ID = "ggerganov/whisper.cpp";
constexpr const char* WHISPER_REPO_REVISION = "main";
constexpr const char* MODEL_RELEASE_BASE_URL = "https://github.com/orvak/orvak/releases/download/models-v1";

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

const std::vector<std::string>& european_languages() {
  static const std::vector<std::string> codes = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                 "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                 "ro", "sk", "sl", "es", "sv", "ru", "uk"};
  return codes;
}

struct Row {
  const char* id;
  const char* name;
  const char* description;
  const char* filename;  // in the models folder, and for a hub row its path in the repository
  bool from_hub;
  std::uint64_t size_mb;
  bool is_directory;
  EngineType engine;
  float accuracy;
  float speed;
  std::vector<std::string> languages;
  bool translation, selection, detection, recommended;
};

}  // namespace

std::vector<ModelInfo> builtin_models() {
  using E = EngineType;
  const auto& W = whisper_languages();
  const auto& EU = european_languages();
  const std::vector<std::string> en = {"en"};
  const Row rows[] = {
      {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", true, 465, false,
       E::MurmexCore, 0.6f, 0.85f, W, true, true, true, true},
      {"medium", "Whisper Medium", "Good accuracy, medium speed", "ggml-medium-q5_0.bin", true,
       514, false, E::MurmexCore, 0.75f, 0.6f, W, true, true, true, false},
      {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin", true,
       1549, false, E::MurmexCore, 0.8f, 0.4f, W, false, true, true, false},
      {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin", true,
       1031, false, E::MurmexCore, 0.85f, 0.3f, W, true, true, true, false},
      {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.",
       "breeze-asr-q5_k.bin", false, 1030, false, E::MurmexCore, 0.85f, 0.35f, W, false, true,
       true, false},
      {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
       "parakeet-tdt-0.6b-v2-int8", false, 451, true, E::Parakeet, 0.85f, 0.85f, en, false,
       false, true, false},
      {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
       "parakeet-tdt-0.6b-v3-int8", false, 456, true, E::Parakeet, 0.8f, 0.85f, EU, false,
       false, true, false},
      {"moonshine-base", "Moonshine Base", "Very fast, English only. Handles accents well.", "moonshine-base",
       false, 55, true, E::Moonshine, 0.7f, 0.9f, en, false, false, true, false},
      {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only", "moonshine-tiny-streaming-en",
       false, 31, true, E::MoonshineStreaming, 0.55f, 0.95f, en, false, false, true,
       false},
      {"moonshine-small-streaming-en", "Moonshine V2 Small", "Fast, English only. Good balance of speed and accuracy.",
       "moonshine-small-streaming-en", false, 99, true, E::MoonshineStreaming, 0.65f,
       0.9f, en, false, false, true, false},
      {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
       "moonshine-medium-streaming-en", false, 192, true, E::MoonshineStreaming,
       0.75f, 0.8f, en, false, false, true, false},
      {"sense-voice-int8", "SenseVoice", "Very fast. Chinese, English, Japanese, Korean, Cantonese.",
       "sense-voice-int8", false, 152, true, E::SenseVoice, 0.65f, 0.95f,
       {"zh", "en", "yue", "ja", "ko"}, false, true, true, false},
      {"gigaam-v3-e2e-ctc", "GigaAM v3", "Russian speech recognition. Fast and accurate.", "giga-am-v3-int8",
       false, 151, true, E::GigaAM, 0.85f, 0.75f, {"ru"}, false, false, true, false},
      {"canary-180m-flash", "Canary 180M Flash", "Very fast. English, German, Spanish, French. Supports translation.",
       "canary-180m-flash", false, 146, true, E::Canary, 0.75f, 0.85f,
       {"en", "de", "es", "fr"}, true, true, false, false},
      {"canary-1b-v2", "Canary 1B v2", "Accurate multilingual. 25 European languages. Supports translation.",
       "canary-1b-v2", false, 691, true, E::Canary, 0.85f, 0.7f, EU, true, true, false, false},
      {"cohere-int8", "Cohere", "A large, slower, but very accurate multilingual model.", "cohere-int8",
       false, 1708, true, E::Cohere, 0.9f, 0.6f,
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
    if (r.from_hub) m.source = HuggingFaceSource{WHISPER_REPO_ID, WHISPER_REPO_REVISION};
    else m.source = LocalSource{};
    m.size_mb = r.size_mb;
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

std::optional<std::string> former_filename(std::string_view id) {
  // Whisper Medium came as a q4_1 file before the hub's q5_0 file; a copy of the old file in
  // the models folder still serves.
  if (id == "medium") return std::string("whisper-medium-q4_1.bin");
  return std::nullopt;
}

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
    m.source = UrlSource{std::string(MODEL_RELEASE_BASE_URL) + "/" + p.filename, std::nullopt};
    m.size_mb = p.size_mb;
    m.accuracy_score = p.accuracy;
    m.speed_score = p.speed;
    m.supported_languages = {"hi"};
    m.is_recommended = true;
    m.supports_language_detection = true;
    m.engine_type = EngineType::MurmexCore;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace orvak::managers::model
