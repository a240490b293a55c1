// The developer's field-by-field form of a model record, as the deletion log shows it:
// the type name, then every field in declaration order as name and value.

#include <fmt/format.h>

#include <charconv>

#include "managers/model/model_info.h"
#include "utils/text.h"

namespace orvak::managers::model {

namespace {

void quoted(std::string& out, std::string_view s) { utils::append_debug_quoted(out, s); }

// Shortest 32-bit form, always with a fraction or exponent ("0.0", "0.85", "1e-7").
void score(std::string& out, float f) {
  // 32 characters hold the shortest form of any float, so ec needs no check.
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), f);
  std::string_view text(buf, static_cast<std::size_t>(p - buf));
  out += text;
  // A whole number such as 1 comes out as "1" and becomes "1.0". The "n" in the set keeps "nan"
  // and "inf" from getting a fraction.
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Appends the source as a tagged value: the variant's name, then its fields in braces. The
// checksum is an optional, so it reads Some("...") or None, which keeps a missing checksum apart
// from an empty one. A local source has no fields and is the bare word.
void source(std::string& out, const ModelSource& s) {
  if (const auto* u = std::get_if<UrlSource>(&s)) {
    out += "Url { url: ";
    quoted(out, u->url);
    out += ", sha256: ";
    if (u->sha256) {
      out += "Some(";
      quoted(out, *u->sha256);
      out += ")";
    } else {
      out += "None";
    }
    out += " }";
  } else if (const auto* h = std::get_if<HuggingFaceSource>(&s)) {
    out += "HuggingFace { repo_id: ";
    quoted(out, h->repo_id);
    out += ", revision: ";
    quoted(out, h->revision);
    out += " }";
  } else {
    out += "Local";
  }
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// Builds the text by appending to one string. Strings go through quoted() and scores through
// score(), while numbers, flags and the engine name are formatted bare. The field names are
// written by hand, so a field added to ModelInfo must be added here too, at its place in the
// declaration.
std::string model_info_debug(const ModelInfo& m) {
  std::string out = "ModelInfo { id: ";
  quoted(out, m.id);
  out += ", name: ";
  quoted(out, m.name);
  out += ", description: ";
  quoted(out, m.description);
  out += ", filename: ";
  quoted(out, m.filename);
  out += ", source: ";
  source(out, m.source);
  out += fmt::format(", size_mb: {}, is_downloaded: {}, is_downloading: {}, partial_size: {}, is_directory: {}, engine_type: {}",
                     m.size_mb, flag(m.is_downloaded), flag(m.is_downloading), m.partial_size, flag(m.is_directory),
                     engine_type_name(m.engine_type));
  out += ", accuracy_score: ";
  score(out, m.accuracy_score);
  out += ", speed_score: ";
  score(out, m.speed_score);
  out += fmt::format(", supports_translation: {}, is_recommended: {}, supported_languages: [", flag(m.supports_translation),
                     flag(m.is_recommended));
  for (std::size_t i = 0; i < m.supported_languages.size(); ++i) {
    // The separator goes before each language but the first, so an empty list gives "[]".
    if (i) out += ", ";
    quoted(out, m.supported_languages[i]);
  }
  // The doubled brace is fmt's escape for the single one that closes the record.
  out += fmt::format("], supports_language_selection: {}, is_custom: {}, supports_streaming: {}, supports_language_detection: {} }}",
                     flag(m.supports_language_selection), flag(m.is_custom), flag(m.supports_streaming),
                     flag(m.supports_language_detection));
  return out;
}

}  // namespace orvak::managers::model
