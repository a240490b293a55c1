/*
 * Turns the catalog text linked into the executable into the entries and ranks the model manager
 * uses. Data flows one way through function-local statics: text to Catalog, Catalog to
 * CatalogEntry values, entries to rank map, where asking for a later stage builds the earlier ones
 * first. The build functions take their input as arguments and keep no state of their own.
 * model_info_from_catalog then joins an entry, one of its files and the download state into a
 * ModelInfo.
 */
#include "catalog/catalog.h"

#include <fmt/format.h>

#include <cstdlib>

#include "log/log.h"

// These symbols live in the global namespace, so moving the declarations into orvak::catalog would
// name different ones. The array has no bound here, which is why its size is a separate symbol.
extern const unsigned char orvak_catalog_json[];
extern const std::size_t orvak_catalog_json_size;

namespace orvak::catalog {

namespace {
constexpr std::string_view kLogTarget = "tilvo_app_lib::catalog";
}

std::string_view bundled_catalog_text() {
  return {reinterpret_cast<const char*>(orvak_catalog_json), orvak_catalog_json_size};
}

// Parses afresh on each call; bundled_catalog keeps a single result.
Catalog load_bundled_catalog() {
  auto parsed = parse_catalog(bundled_catalog_text());
  if (!parsed) {
    // Only a broken build gets here; nothing sensible can run without the catalog.
    log::error(kLogTarget, "bundled catalog.json is valid JSON matching the catalog schema: {}", parsed.error());
    std::abort();
  }
  return std::move(parsed).value();
}

const Catalog& bundled_catalog() {
  static const Catalog catalog = load_bundled_catalog();
  return catalog;
}

std::optional<std::pair<bool, std::uint32_t>> featured_model_rank(std::string_view repo_id) {
  struct Featured {
    std::string_view repo;
    bool recommended;
    std::uint32_t rank;
  };
  // These ranks stay below 100, where the ranks computed for other models in build_catalog_entries
  // start, short of wrapping.
  static constexpr Featured kFeatured[] = {
      {"tilvo-computer/parakeet-tdt-0.6b-v3-gguf", true, 20},
      {"tilvo-computer/parakeet-unified-en-0.6b-gguf", true, 40},
      {"tilvo-computer/nemotron-3.5-asr-streaming-0.6b-gguf", true, 50},
      {"tilvo-computer/canary-180m-flash-gguf", true, 60},
      {"tilvo-computer/cohere-transcribe-03-2026-gguf", false, 70},
      {"tilvo-computer/whisper-medium-gguf", false, 80},
  };
  for (const auto& f : kFeatured) {
    if (f.repo == repo_id) return std::make_pair(f.recommended, f.rank);
  }
  return std::nullopt;
}

namespace {
// The result points into files and is valid only while that vector is unchanged. A quant that
// matches no file falls back to the first file, just as an absent one does.
const QuantFile* pick_default(const std::vector<QuantFile>& files, const std::optional<std::string>& quant) {
  if (quant) {
    for (const auto& f : files) {
      if (f.quant == *quant) return &f;
    }
  }
  return files.empty() ? nullptr : &files.front();
}
}  // namespace

const QuantFile* default_quant_file(const CatalogEntry& entry) { return pick_default(entry.files, entry.default_quant); }
const QuantFile* default_quant_file(const CatalogModel& model) { return pick_default(model.files, model.default_quant); }

std::vector<CatalogEntry> build_catalog_entries(const Catalog& catalog) {
  std::vector<CatalogEntry> entries;
  entries.reserve(catalog.models.size());
  for (const auto& m : catalog.models) {
    CatalogEntry e;
    const QuantFile* def = default_quant_file(m);
    // A model without files gets an id that ends in "/".
    e.id = fmt::format("{}/{}", m.id, def ? def->filename : std::string());
    e.source = managers::model::HuggingFaceSource{m.id, m.revision.value_or("main")};
    e.name = m.name;
    e.description = m.description;
    e.files = m.files;
    e.default_quant = m.default_quant;
    e.metadata.architecture = m.architecture;
    e.metadata.languages = m.languages;
    e.metadata.streaming = m.capabilities.streaming;
    e.metadata.translate = m.capabilities.translate;
    e.metadata.lang_detect = m.capabilities.lang_detect;
    e.metadata.unknown_architecture = false;
    // The featured list overrides both the flag and the rank from the catalog, so a featured model
    // marked false there is not recommended whatever the catalog says.
    if (auto featured = featured_model_rank(m.id)) {
      e.recommended = featured->first;
      e.display_rank = featured->second;
    } else {
      e.recommended = m.recommended;
      // A catalog rank of 3 becomes 130. Without one, display_rank stays empty and the entry is
      // left out of the rank map.
      if (m.recommended_rank) e.display_rank = 100u + 10u * *m.recommended_rank;  // wraps like u32
    }
    // A catalog score of 85 becomes 0.85, and a missing score becomes 0.
    e.speed_score = m.speed_score.value_or(0.0f) / 100.0f;
    e.accuracy_score = m.accuracy_score.value_or(0.0f) / 100.0f;
    e.engine_type = managers::model::EngineType::MurmexCore;
    entries.push_back(std::move(e));
  }
  return entries;
}

const std::vector<CatalogEntry>& catalog_entries() {
  static const std::vector<CatalogEntry> entries = build_catalog_entries(bundled_catalog());
  return entries;
}

RankMap build_catalog_rank_map(const std::vector<CatalogEntry>& entries) {
  RankMap map;
  for (const auto& e : entries) {
    // If an id occurs twice, the later entry's rank wins.
    if (e.display_rank) map[e.id] = *e.display_rank;
  }
  return map;
}

const RankMap& catalog_rank_map() {
  static const RankMap map = build_catalog_rank_map(catalog_entries());
  return map;
}

managers::model::ModelInfo model_info_from_catalog(const CatalogEntry& entry, const QuantFile* file,
                                         const DownloadState& state) {
  const QuantFile* def = default_quant_file(entry);
  // A null file stands for the entry as a whole and counts as the default. File names are
  // compared, not pointers, so file may come from another copy of the list.
  bool is_default = !file || entry.files.empty() || (def && file->filename == def->filename);
  const auto* hf = managers::model::as_hugging_face(entry.source);

  managers::model::ModelInfo info;
  // This is the same pattern as in build_catalog_entries, so the default file gets the id of its
  // entry and its rank can be found.
  info.id = (file && hf) ? fmt::format("{}/{}", hf->repo_id, file->filename) : entry.id;
  // A file other than the default shows its quant, as in "Name (Q8_0)", to tell it from its
  // siblings.
  info.name = is_default ? entry.name : fmt::format("{} ({})", entry.name, file->quant);
  info.description = entry.description;
  info.filename = file ? file->filename : std::string();
  info.source = entry.source;
  info.supported_languages = managers::model::normalize_language_codes(entry.metadata.languages.value_or(std::vector<std::string>{}));
  info.supports_language_selection = info.supported_languages.size() >= 2;
  // The shift divides by 1,048,576 and rounds down: 1,500,000 bytes give 1.
  info.size_mb = file ? (file->size_bytes >> 20) : 0;
  info.partial_size = state.partial_size;
  info.is_downloaded = state.is_downloaded;
  info.is_downloading = state.is_downloading;
  info.accuracy_score = entry.accuracy_score;
  info.speed_score = entry.speed_score;
  info.supports_translation = entry.metadata.translate.value_or(false);
  info.supports_streaming = entry.metadata.streaming.value_or(false);
  info.supports_language_detection = entry.metadata.lang_detect.value_or(false);
  // Other quants of a recommended model are not recommended themselves.
  info.is_recommended = entry.recommended && is_default;
  info.is_directory = false;
  info.is_custom = false;
  info.engine_type = entry.engine_type;
  return info;
}

}  // namespace orvak::catalog
