#pragma once
// The catalog of downloadable speech models compiled into the executable, its strict reader,
// the processed entries the model manager works with, and their display ranks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "managers/model/gguf_metadata.h"
#include "managers/model/model_info.h"
#include "utils/result.h"

namespace orvak::catalog {

struct QuantFile {
  std::string filename;
  std::string quant;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> sha256;
};

struct CatalogCaps {
  bool streaming = false;
  bool translate = false;
  bool lang_detect = false;
};

struct CatalogModel {
  std::string id;
  std::optional<std::string> revision;
  std::string name;
  std::string description;
  std::optional<std::string> architecture;
  std::vector<std::string> languages;
  CatalogCaps capabilities;
  std::optional<float> speed_score;
  std::optional<float> accuracy_score;
  std::vector<QuantFile> files;
  std::optional<std::string> default_quant;
  std::optional<std::uint32_t> recommended_rank;
  bool recommended = false;
};

struct Catalog {
  std::vector<std::string> mirrors;
  std::vector<CatalogModel> models;
};

struct CatalogEntry {
  managers::model::ModelSource source;  // always HuggingFace
  std::string id;             // repo id, "/", default file name
  std::string name;
  std::string description;
  std::vector<QuantFile> files;
  managers::model::GgufMetadata metadata;
  std::optional<std::string> default_quant;
  std::optional<std::uint32_t> display_rank;
  float speed_score = 0.0f;     // 0..1
  float accuracy_score = 0.0f;  // 0..1
  bool recommended = false;
  managers::model::EngineType engine_type = managers::model::EngineType::MurmexCore;
};

// Looked up on every comparison of the model list sort, so it takes a string_view key without
// building a string.
struct RankKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using RankMap = std::unordered_map<std::string, std::uint32_t, RankKeyHash, std::equal_to<>>;

// Reads catalog text: the catalog, or the reader's error with line and column.
Result<Catalog> parse_catalog(std::string_view text);

// The embedded catalog text, exactly as it was generated.
std::string_view bundled_catalog_text();

// Process-wide values, built on first use (thread-safe) and never changed. A broken embedded
// catalog ends the process at the first use.
Catalog load_bundled_catalog();
const Catalog& bundled_catalog();
std::vector<CatalogEntry> build_catalog_entries(const Catalog& catalog);
const std::vector<CatalogEntry>& catalog_entries();
RankMap build_catalog_rank_map(const std::vector<CatalogEntry>& entries);
const RankMap& catalog_rank_map();

// The fixed featured list: (recommended, rank) for a repository id.
std::optional<std::pair<bool, std::uint32_t>> featured_model_rank(std::string_view repo_id);

// The first file whose quant equals the default quant, else the first file, else none.
const QuantFile* default_quant_file(const CatalogEntry& entry);
const QuantFile* default_quant_file(const CatalogModel& model);

struct DownloadState {
  std::uint64_t partial_size = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
};

managers::model::ModelInfo model_info_from_catalog(const CatalogEntry& entry, const QuantFile* file,
                                         const DownloadState& state);

}  // namespace orvak::catalog
