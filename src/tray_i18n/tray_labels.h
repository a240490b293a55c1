#pragma once
// The texts of the tray menu in the interface language. An empty text means the language has
// none for that label; the menu builder then shows the English text.

#include <optional>
#include <string>
#include <string_view>

namespace orvak::tray_i18n {

struct TrayLabels {
  std::string cancel;
  std::string check_updates;
  std::string copy_last_transcript;
  std::string model;
  std::string open_orvak;
  std::string past_notes;
  std::string paste_last_transcript;
  std::string quit;
  std::string settings;
  std::string start_notetaker;
  std::string stop_notetaker;
  std::string unload_model;

  bool operator==(const TrayLabels&) const = default;
};

// The record for a locale tag (de-DE, zh_TW, zh-Hant-HK, ...); an absent tag counts as "en".
// Unknown or malformed tags fall back to the primary subtag, then to English. Any thread.
TrayLabels tray_labels_for_locale(std::optional<std::string_view> tag);
// The interface language a locale tag resolves to, as the tray picks its record: one of the 26
// keys ("de", "zh-TW", ...), "en" for an absent, unknown or malformed tag. Any thread.
std::string interface_language_for_locale(std::optional<std::string_view> tag);

}  // namespace orvak::tray_i18n
