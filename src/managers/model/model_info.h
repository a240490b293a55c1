#pragma once
// The one record every speech model ends up as, whatever produced it (built-in rows, presets,
// the embedded catalog, files found on disk or in the shared Hugging Face cache). Kept free of
// heavy headers: the catalog module uses these types without linking the model manager.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvak::managers::model {

enum class EngineType {
  MurmexCore,
  Parakeet,
  Moonshine,
  MoonshineStreaming,
  SenseVoice,
  GigaAM,
  Canary,
  Cohere,
};

inline std::string_view engine_type_name(EngineType t) {
  switch (t) {
    case EngineType::MurmexCore: return "MurmexCore";
    case EngineType::Parakeet: return "Parakeet";
    case EngineType::Moonshine: return "Moonshine";
    case EngineType::MoonshineStreaming: return "MoonshineStreaming";
    case EngineType::SenseVoice: return "SenseVoice";
    case EngineType::GigaAM: return "GigaAM";
    case EngineType::Canary: return "Canary";
    case EngineType::Cohere: return "Cohere";
  }
  return "MurmexCore";
}

// A direct HTTP(S) download of one file; without a checksum the download is not verified.
struct UrlSource {
  std::string url;
  std::optional<std::string> sha256;
  bool operator==(const UrlSource&) const = default;
};
// A file of a Hugging Face Hub repository, fetched into the shared cache.
struct HuggingFaceSource {
  std::string repo_id;
  std::string revision;
  bool operator==(const HuggingFaceSource&) const = default;
};
// Already on disk; nothing to download.
struct LocalSource {
  bool operator==(const LocalSource&) const = default;
};
using ModelSource = std::variant<UrlSource, HuggingFaceSource, LocalSource>;

inline const HuggingFaceSource* as_hugging_face(const ModelSource& s) {
  return std::get_if<HuggingFaceSource>(&s);
}

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;
  ModelSource source = LocalSource{};
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;
  bool is_directory = false;
  EngineType engine_type = EngineType::MurmexCore;
  float accuracy_score = 0.0f;
  float speed_score = 0.0f;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool is_custom = false;
  bool supports_streaming = false;
  bool supports_language_detection = false;
};

// "zh-Hans" and "zh-Hant" both mean "zh"; each code is kept once, at its first position.
inline std::vector<std::string> normalize_language_codes(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (const auto& c : codes) {
    std::string code = (c == "zh-Hans" || c == "zh-Hant") ? std::string("zh") : c;
    bool seen = false;
    for (const auto& o : out) {
      if (o == code) { seen = true; break; }
    }
    if (!seen) out.push_back(std::move(code));
  }
  return out;
}

// The JSON form the front end and the command line receive (keys in field order).
std::string model_info_to_json(const ModelInfo& info);
std::string model_list_to_json(const std::vector<ModelInfo>& models);
// The developer's form for logs: `ModelInfo { id: "…", …, source: Url { url: "…", sha256: None }, … }`,
// every field in declaration order.
std::string model_info_debug(const ModelInfo& info);

}  // namespace orvak::managers::model
