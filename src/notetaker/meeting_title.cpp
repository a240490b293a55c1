#include "notetaker/meeting_title.h"

#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "tray_i18n/chinese_script_locale.h"

namespace orvak::notetaker {
namespace {

// The word before the date, for each interface language.
const std::unordered_map<std::string, std::string>& meeting_words() {
  static const std::unordered_map<std::string, std::string> words{
      {"ar", "اجتماع"},      {"bg", "Среща"},       {"ca", "Reunió"},     {"cs", "Schůzka"},
      {"da", "Møde"},        {"de", "Besprechung"}, {"en", "Meeting"},    {"es", "Reunión"},
      {"fr", "Réunion"},     {"he", "פגישה"},       {"hi", "मीटिंग"},      {"id", "Rapat"},
      {"it", "Riunione"},    {"ja", "会議"},        {"ko", "회의"},       {"ne", "बैठक"},
      {"nl", "Vergadering"}, {"pl", "Spotkanie"},   {"pt", "Reunião"},    {"ru", "Встреча"},
      {"sv", "Möte"},        {"tr", "Toplantı"},    {"uk", "Зустріч"},    {"vi", "Cuộc họp"},
      {"zh", "会议"},        {"zh-TW", "會議"},
  };
  return words;
}

std::string lower_tag(std::string_view tag) {
  std::string normal;
  for (char c : tag) normal += c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return normal;
}

std::string primary_subtag(const std::string& tag) { return tag.substr(0, tag.find('-')); }

// The interface language a tag names: itself, else its Chinese script, else its primary
// subtag, else English.
std::string interface_language(std::string_view tag) {
  const std::string normal = lower_tag(tag);
  const auto& words = meeting_words();
  if (normal == "zh-tw") return "zh-TW";
  if (words.count(normal)) return normal;
  const std::string primary = primary_subtag(normal);
  if (primary == "zh")
    return tray_i18n::chinese_script_for_locale(normal) == orvak::settings::ChineseScript::traditional ? "zh-TW" : "zh";
  return words.count(primary) ? primary : "en";
}

// The month, the day and the time on a 24-hour clock, in the language's own order and words.
std::string local_date_time(const std::string& language, std::int64_t unix_ms, std::optional<std::string_view> zone) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(language, status);
  if (U_FAILURE(status)) return {};
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMdHHmm"), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  if (zone) format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(*zone))));
  icu::UnicodeString shown;
  format.format(static_cast<UDate>(unix_ms), shown);
  std::string out;
  return shown.toUTF8String(out);
}

}  // namespace

std::string default_meeting_title(std::string_view language, std::int64_t unix_ms, std::optional<std::string_view> zone) {
  const std::string code = interface_language(language);
  // A regional tag ("fr-CA", "pt-BR") keeps its region's date format; a language without a
  // word of its own is dated as English is.
  const std::string tag = lower_tag(language);
  const bool own = !tag.empty() && primary_subtag(tag) == primary_subtag(lower_tag(code));
  std::string when = local_date_time(own ? tag : code, unix_ms, zone);
  // Without ICU's data the title still names the meeting.
  if (when.empty()) when = local_date_time("en", unix_ms, zone);
  return fmt::format("{} {}", meeting_words().at(code), when);
}

}  // namespace orvak::notetaker
