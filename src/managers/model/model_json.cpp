// The JSON form of model records (keys in field order, scores in their shortest 32-bit form).

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "managers/model/model_info.h"
#include "utils/number_text.h"

namespace orvak::managers::model {

namespace {

// A 32-bit score written as its shortest decimal form (0.6, not 0.6000000238418579).
double shortest(float f) { return utils::shortest_double(f); }

// Gives the source as an externally tagged value: an object with one key, the variant's name,
// holding its fields. A reader must therefore accept an object or, for a local source, a plain
// string.
nlohmann::ordered_json source_json(const ModelSource& s) {
  if (const auto* u = std::get_if<UrlSource>(&s)) {
    nlohmann::ordered_json inner;
    inner["url"] = u->url;
    // The key is present even without a checksum, with null as its value.
    inner["sha256"] = u->sha256 ? nlohmann::ordered_json(*u->sha256) : nlohmann::ordered_json(nullptr);
    // The outer braces hold one key and value pair, which the JSON library turns into {"Url":
    // {...}} rather than an array.
    return {{"Url", inner}};
  }
  if (const auto* h = std::get_if<HuggingFaceSource>(&s)) {
    nlohmann::ordered_json inner;
    inner["repo_id"] = h->repo_id;
    inner["revision"] = h->revision;
    return {{"HuggingFace", inner}};
  }
  return "Local";
}

// Uses the ordered JSON type, so the keys come out in the order they are assigned here; moving a
// line changes the output. Both public functions go through it, so a single record and a list
// entry have the same shape.
nlohmann::ordered_json to_json(const ModelInfo& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["description"] = m.description;
  j["filename"] = m.filename;
  j["source"] = source_json(m.source);
  j["size_mb"] = m.size_mb;
  j["is_downloaded"] = m.is_downloaded;
  j["is_downloading"] = m.is_downloading;
  j["partial_size"] = m.partial_size;
  j["is_directory"] = m.is_directory;
  j["engine_type"] = std::string(engine_type_name(m.engine_type));
  j["accuracy_score"] = shortest(m.accuracy_score);
  j["speed_score"] = shortest(m.speed_score);
  j["supports_translation"] = m.supports_translation;
  j["is_recommended"] = m.is_recommended;
  // Set to an array first, so that a model without languages gives [] and not null.
  j["supported_languages"] = nlohmann::ordered_json::array();
  for (const auto& l : m.supported_languages) j["supported_languages"].push_back(l);
  j["supports_language_selection"] = m.supports_language_selection;
  j["is_custom"] = m.is_custom;
  j["supports_streaming"] = m.supports_streaming;
  j["supports_language_detection"] = m.supports_language_detection;
  return j;
}

}  // namespace

std::string model_info_to_json(const ModelInfo& info) { return to_json(info).dump(); }

// No models give "[]". The order of the list is kept, so the caller sorts beforehand if it
// matters.
std::string model_list_to_json(const std::vector<ModelInfo>& models) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& m : models) arr.push_back(to_json(m));
  return arr.dump();
}

}  // namespace orvak::managers::model
