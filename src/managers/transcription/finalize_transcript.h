#pragma once
// The fixed, deterministic clean-up every transcript passes through before post-processing,
// pasting or history.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chinese_script/chinese_script.h"
#include "orvak_text/orvak_text.h"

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

// The settings the clean-up reads, copied from the caller's fresh settings snapshot.
struct CleanupSettings {
  chinese_script::ChineseScript chinese_script = chinese_script::ChineseScript::as_transcribed;
  std::vector<std::string> custom_words;
  double word_correction_threshold = 0.18;
  bool filler_word_removal_enabled = true;
  std::optional<std::vector<std::string>> custom_filler_words;
  std::vector<text::WordReplacement> word_replacements;
};

std::string finalize_transcript_text(std::string_view text, const CleanupSettings& settings,
                                     bool custom_words_given_to_engine, const LanguageSource& source,
                                     const std::vector<std::string>& candidate_languages);

}  // namespace orvak::managers::transcription
