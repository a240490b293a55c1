#pragma once
// The fixed, deterministic clean-up every transcript passes through before post-processing,
// pasting or history.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace orvak::managers::transcription {

// How the transcript's language was decided.
struct LanguageSource {
  enum class Kind { UserSelected, ModelConstrained, ModelDetected, TextDetected, TranslatedToEnglish, Unknown };
  Kind kind = Kind::Unknown;
  std::string code;  // for the first four kinds

  static LanguageSource UserSelected(std::string c) { return {Kind::UserSelected, std::move(c)}; }
  static LanguageSource ModelConstrained(std::string c) { return {Kind::ModelConstrained, std::move(c)}; }
  static LanguageSource ModelDetected(std::string c) { return {Kind::ModelDetected, std::move(c)}; }
  static LanguageSource TextDetected(std::string c) { return {Kind::TextDetected, std::move(c)}; }
  static LanguageSource TranslatedToEnglish() { return {Kind::TranslatedToEnglish, {}}; }
  static LanguageSource Unknown() { return {Kind::Unknown, {}}; }
};

// `settings` is the caller's fresh snapshot; only chinese_script, custom_words,
// word_correction_threshold, filler_word_removal_enabled, custom_filler_words and
// word_replacements are read. Never fails and touches no store, file or network.
std::string finalize_transcript_text(std::string_view text, const settings::AppSettings& settings,
                                     bool custom_words_given_to_engine, const LanguageSource& source,
                                     const std::vector<std::string>& candidate_languages);

}  // namespace orvak::managers::transcription
