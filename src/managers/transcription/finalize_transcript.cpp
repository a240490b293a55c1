/*
 * Turns an engine's raw text into the final transcript through a fixed chain of steps, each
 * working on the result of the one before. The output language is settled first, because the
 * Chinese script conversion and the built-in filler list depend on it. Custom words, fillers,
 * repeats and white space follow, and the user's replacements come last, so they match against
 * text that is already cleaned. No state is kept between calls except one compiled pattern.
 */
#include "managers/transcription/finalize_transcript.h"

#include "audio_toolkit/text/text.h"
#include "chinese_script/chinese_script.h"
#include "orvak_text/orvak_text.h"
#include "log/log.h"
#include "managers/transcription/text_language.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::managers::transcription {

namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::managers::transcription";

// Compiled on the first call and shared afterwards; the initialisation of a local static is
// thread-safe. A single space, tab or line break does not match, only runs of two or more.
const utils::unicode_text::Regex& white_space_runs() {
  static const utils::unicode_text::Regex re = *utils::unicode_text::Regex::compile("\\s{2,}");
  return re;
}

// Gives the language the later steps should assume, or nullopt when it is unknown or no step would
// use it.
std::optional<std::string> output_language(std::string_view text, const settings::AppSettings& settings,
                                           const LanguageSource& source,
                                           const std::vector<std::string>& candidates) {
  using Kind = LanguageSource::Kind;
  switch (source.kind) {
    case Kind::UserSelected:
    case Kind::ModelConstrained:
    case Kind::ModelDetected:
    case Kind::TextDetected: return source.code;
    case Kind::TranslatedToEnglish: return std::string("en");
    case Kind::Unknown: break;
  }
  // Detection from the text is run only if its answer can matter: for a script conversion, or to
  // pick the built-in filler list. A custom filler list needs no language.
  bool script_matters = settings.chinese_script != chinese_script::ChineseScript::as_transcribed;
  bool fillers_matter = settings.filler_word_removal_enabled && !settings.custom_filler_words;
  if (!script_matters && !fillers_matter) return std::nullopt;
  auto detected = identify_text_language(text, candidates);
  if (detected) log::debug(kTarget, "Text-based language detection resolved '{}'", *detected);
  return detected;
}

}  // namespace

std::string finalize_transcript_text(std::string_view input, const settings::AppSettings& settings,
                                     bool custom_words_given_to_engine, const LanguageSource& source,
                                     const std::vector<std::string>& candidate_languages) {
  std::string text(input);
  // Detection reads the untouched input, before any step has changed it.
  auto language = output_language(input, settings, source, candidate_languages);

  if (language) {
    auto variant = chinese_script::chinese_variant(*language);
    if (variant && settings.chinese_script != chinese_script::ChineseScript::as_transcribed) {
      text = chinese_script::convert_chinese_script(text, *variant, settings.chinese_script);
    }
  }

  // Skipped when the engine already had these words as its prompt.
  if (!settings.custom_words.empty() && !custom_words_given_to_engine) {
    text = audio_toolkit::text::correct_custom_words(text, settings.custom_words, settings.word_correction_threshold);
  }

  if (settings.filler_word_removal_enabled) {
    // The presence of a custom list decides, so an empty custom list still replaces the built-in
    // one.
    if (settings.custom_filler_words) {
      text = audio_toolkit::text::remove_filler_words(text, *settings.custom_filler_words);
    } else {
      // An unknown language is passed on as nullopt, and the choice of list is left to the callee.
      text = audio_toolkit::text::remove_filler_words(text, audio_toolkit::text::default_filler_words(language));
    }
  }

  // Runs after the filler removal, which can bring equal words next to each other.
  text = audio_toolkit::text::collapse_repeated_words(text);
  text = white_space_runs().replace_all(text, " ");
  text = std::string(utils::trim_unicode_whitespace(text));

  // Nothing left means no replacements are tried. Without replacements the tidying is skipped too,
  // as it belongs to that step.
  if (text.empty()) return {};
  if (settings.word_replacements.empty()) return text;
  return text::tidy_text(text::apply_word_replacements(text, settings.word_replacements));
}

}  // namespace orvak::managers::transcription
