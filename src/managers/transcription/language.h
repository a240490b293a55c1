#pragma once
// Language resolution: what each engine is asked for, given the user's language and the
// model's own language list, and afterwards how the transcript's language is known.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/transcription/finalize_transcript.h"

namespace orvak::managers::model {
class ModelManager;
struct ModelInfo;
}  // namespace orvak::managers::model

namespace orvak::managers::transcription {

struct WorkerLanguagePlan {
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool translate = false;

  bool operator==(const WorkerLanguagePlan&) const = default;
};

// The part of a code before its first "-" or "_".
std::string_view primary_subtag(std::string_view code);

// `model` is the registry record, or null when the model is not registered.
std::string resolve_language_intent(std::string_view requested, const orvak::managers::model::ModelInfo* model);
std::string resolve_language_intent(std::string_view requested, const orvak::managers::model::ModelManager& registry,
                                    const std::string& model_id);

WorkerLanguagePlan plan_worker_language(bool translate_to_english, std::string_view resolved,
                                        const std::vector<std::string>& capability_languages, bool translation_allowed);

LanguageSource decide_language_source(std::string_view selected_language, const std::optional<std::string>& asked,
                                      const std::vector<std::string>& model_languages, bool translated);

// UserSelected("en"), TranslatedToEnglish, Unknown, ...
std::string language_source_debug(const LanguageSource& source);

}  // namespace orvak::managers::transcription
