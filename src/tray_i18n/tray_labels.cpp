#include "tray_i18n/tray_labels.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "tray_i18n/chinese_script_locale.h"

namespace orvak::tray_i18n {
namespace {

// Every language except English and French translates seven labels; these five stay empty
// there and appear in English.
TrayLabels seven(const char* cancel, const char* check_updates, const char* copy_last_transcript,
                 const char* model, const char* quit, const char* settings, const char* unload_model) {
  return TrayLabels{cancel, check_updates, copy_last_transcript, model, "", "", "", quit, settings,
                    "", "", unload_model};
}

// Texts not translated here hold the English text, so no record has a gap beyond the five
// labels above.
constexpr const char* kCancel = "Cancel";
constexpr const char* kCheckUpdates = "Check for Updates...";
constexpr const char* kCopy = "Copy Last Transcript";
constexpr const char* kModel = "Model";
constexpr const char* kQuit = "Quit";
constexpr const char* kSettings = "Settings...";
constexpr const char* kUnload = "Unload Model";

TrayLabels english_like() { return seven(kCancel, kCheckUpdates, kCopy, kModel, kQuit, kSettings, kUnload); }

using Table = std::unordered_map<std::string, TrayLabels>;

Table build_tray_translations() {
  Table table;
  auto add = [&table](const char* key, TrayLabels labels) { table.emplace(key, std::move(labels)); };
  add("ar", english_like());
  add("bg", english_like());
  add("ca", english_like());
  add("cs", english_like());
  add("da", english_like());
  add("de", seven("Abbrechen", "Nach Updates suchen...", kCopy, kModel, kQuit, "Einstellungen...", kUnload));
  add("en", TrayLabels{kCancel, kCheckUpdates, kCopy, kModel, "Open Orvak", "Past Notes", "Paste Last Transcript",
                       kQuit, kSettings, "Start Notetaker", "Stop Notetaker", kUnload});
  add("es", english_like());
  add("fr", TrayLabels{"Annuler", "Rechercher des mises à jour...", kCopy, kModel, "Ouvrir Orvak",
                       "Notes passées", "Coller la dernière transcription", kQuit, "Paramètres...",
                       "Démarrer Notetaker", "Arrêter Notetaker", kUnload});
  add("he", english_like());
  add("hi", english_like());
  add("id", english_like());
  add("it", english_like());
  add("ja", seven("キャンセル", "アップデートを確認…", kCopy, kModel, kQuit, "設定…", kUnload));
  add("ko", english_like());
  add("ne", english_like());
  add("nl", english_like());
  add("pl", english_like());
  add("pt", english_like());
  add("ru", english_like());
  add("sv", english_like());
  add("tr", english_like());
  add("uk", english_like());
  add("vi", english_like());
  add("zh", seven("取消", "检查更新...", kCopy, kModel, kQuit, "设置...", kUnload));
  add("zh-TW", seven("取消", "檢查更新...", kCopy, kModel, kQuit, "設定...", kUnload));
  return table;
}

const Table& translations() {
  // Built on first use, once; a second thread waits for the build and then reads without a lock.
  static const Table table = build_tray_translations();
  return table;
}

// Lower-cases a tag and turns "_" into "-". The keys are ASCII, so the only non-ASCII
// character whose lower case matters is the Kelvin sign, which lower-cases to "k".
std::string normalise(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    if (tag.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c == '_' ? '-' : c;
    }
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TrayLabels tray_labels_for_locale(std::optional<std::string_view> tag) {
  std::string normalised = normalise(tag.value_or("en"));
  std::string primary = normalised.substr(0, normalised.find('-'));
  const Table& table = translations();
  for (const auto& [key, labels] : table)
    if (equal_ignoring_ascii_case(normalised, key)) return labels;
  std::string derived = primary;
  if (auto script = chinese_script_for_locale(normalised))
    derived = *script == settings::ChineseScript::traditional ? "zh-TW" : "zh";
  if (auto hit = table.find(derived); hit != table.end()) return hit->second;
  auto english = table.find("en");
  if (english == table.end()) {
    std::fputs("English translations must exist\n", stderr);
    std::abort();
  }
  return english->second;
}

}  // namespace orvak::tray_i18n
