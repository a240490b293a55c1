/*
 * Maps the user's language choice to what a model can be asked for, and afterwards says how the
 * transcript's language is known. A request first becomes one of the model's own codes or "auto";
 * for the native engine that result is then checked against the loaded model's capabilities and
 * combined with the translation wish. After the run, the language actually asked for is compared
 * with the user's choice. The functions keep no state, and codes are compared case-sensitively.
 */
#include "managers/transcription/language.h"

#include <algorithm>

#include "managers/model/model_manager.h"

namespace orvak::managers::transcription {

namespace {

// Treats two pairs of codes as one language each: "fil" with "tl", and "nb" with "no". It expects
// a primary subtag, so "nb-NO" must be cut to "nb" first.
std::string_view aliased(std::string_view primary) {
  if (primary == "fil") return "tl";
  if (primary == "nb") return "no";
  return primary;
}

bool same_plain(std::string_view a, std::string_view b) { return primary_subtag(a) == primary_subtag(b); }
bool same_aliased(std::string_view a, std::string_view b) {
  return aliased(primary_subtag(a)) == aliased(primary_subtag(b));
}

}  // namespace

// A separator that is not found gives npos, the largest value, so the minimum picks the earlier
// real one and a plain "en" comes back whole. "zh-Hans" gives "zh", "pt_BR" gives "pt". The result
// points into the caller's string and must not outlive it.
std::string_view primary_subtag(std::string_view code) {
  return code.substr(0, std::min(code.find('-'), code.find('_')));
}

// Returns the model's own spelling of the code, not the user's: "zh" against {"en", "zh-Hans"}
// gives "zh-Hans". With no model or no language list there is nothing to check against, and the
// request passes unchanged.
std::string resolve_language_intent(std::string_view requested, const orvak::managers::model::ModelInfo* model) {
  if (!model || model->supported_languages.empty()) return std::string(requested);
  const auto& list = model->supported_languages;
  if (requested != "auto") {
    // The whole list is searched for a plain match before aliases are tried, so "nb" against
    // {"no", "nb"} finds "nb" and not the earlier "no".
    for (const auto& code : list) {
      if (same_plain(code, requested)) return code;
    }
    for (const auto& code : list) {
      if (same_aliased(code, requested)) return code;
    }
  }
  // Reached for "auto" and for a language the model lacks. Detection is preferred, then English,
  // then the first language listed.
  if (model->supports_language_detection) return "auto";
  for (const auto& code : list) {
    if (primary_subtag(code) == "en") return code;
  }
  if (list.front() == "zh-Hans" || list.front() == "zh-Hant") return "zh";
  return list.front();
}

std::string resolve_language_intent(std::string_view requested, const orvak::managers::model::ModelManager& registry,
                                    const std::string& model_id) {
  // The record lives in this local optional; the pointer to it is valid for the call, and the
  // result is a string of its own.
  auto info = registry.get_model_info(model_id);
  return resolve_language_intent(requested, info ? &*info : nullptr);
}

WorkerLanguagePlan plan_worker_language(bool translate_to_english, std::string_view resolved,
                                        const std::vector<std::string>& capability_languages, bool translation_allowed) {
  WorkerLanguagePlan plan;
  // Needs an exact match with the capability list. Otherwise the language stays unset and the
  // engine is told none.
  if (resolved != "auto" &&
      std::find(capability_languages.begin(), capability_languages.end(), resolved) != capability_languages.end()) {
    plan.language = std::string(resolved);
  }
  // An unset language also differs from "en", so translation is still requested when the spoken
  // language is unknown; only known English is left alone.
  if (translate_to_english && translation_allowed && plan.language != "en") {
    plan.target_language = "en";
    plan.translate = true;
  }
  return plan;
}

LanguageSource decide_language_source(std::string_view selected_language, const std::optional<std::string>& asked,
                                      const std::vector<std::string>& model_languages, bool translated) {
  if (translated) return LanguageSource::TranslatedToEnglish();
  if (asked && !asked->empty() && *asked != "auto") {
    if (selected_language == "auto") return LanguageSource::ModelConstrained(*asked);
    // Aliases count as the user's choice: "nb" selected and "no" asked is UserSelected, while "fr"
    // selected and "en" asked is ModelConstrained.
    if (same_aliased(selected_language, *asked)) return LanguageSource::UserSelected(*asked);
    return LanguageSource::ModelConstrained(*asked);
  }
  // No language was asked for, but a model with a single language leaves no doubt.
  if (model_languages.size() == 1) return LanguageSource::ModelConstrained(model_languages.front());
  return LanguageSource::Unknown();
}

std::string language_source_debug(const LanguageSource& source) {
  using K = LanguageSource::Kind;
  const char* name = "Unknown";
  switch (source.kind) {
    case K::UserSelected: name = "UserSelected"; break;
    case K::ModelConstrained: name = "ModelConstrained"; break;
    case K::ModelDetected: name = "ModelDetected"; break;
    case K::TextDetected: name = "TextDetected"; break;
    case K::TranslatedToEnglish: return "TranslatedToEnglish";
    case K::Unknown: return "Unknown";
  }
  return std::string(name) + "(\"" + source.code + "\")";
}

}  // namespace orvak::managers::transcription
