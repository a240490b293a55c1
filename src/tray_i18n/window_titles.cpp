/*
 * Looks up the live-notes title under the key interface_language_for_locale picks, so the window
 * follows the tray's language; the table is built once, on first use, and only read after that.
 */
#include "tray_i18n/window_titles.h"

#include <string>
#include <unordered_map>

#include "tray_i18n/tray_labels.h"

namespace orvak::tray_i18n {
namespace {

const std::unordered_map<std::string, std::string>& live_notes_titles() {
  static const std::unordered_map<std::string, std::string> titles{
      {"ar", "ملاحظات مباشرة"},
      {"bg", "Бележки на живо"},
      {"ca", "Notes en directe"},
      {"cs", "Živé poznámky"},
      {"da", "Live-noter"},
      {"de", "Live-Notizen"},
      {"en", "Live notes"},
      {"es", "Notas en directo"},
      {"fr", "Notes en direct"},
      {"he", "פתקים חיים"},
      {"hi", "लाइव नोट्स"},
      {"id", "Catatan langsung"},
      {"it", "Note dal vivo"},
      {"ja", "リアルタイムメモ"},
      {"ko", "실시간 노트"},
      {"ne", "लाइभ नोटहरू"},
      {"nl", "Live notities"},
      {"pl", "Notatki na żywo"},
      {"pt", "Notas ao vivo"},
      {"ru", "Заметки в реальном времени"},
      {"sv", "Liveanteckningar"},
      {"tr", "Canlı notlar"},
      {"uk", "Нотатки наживо"},
      {"vi", "Ghi chú trực tiếp"},
      {"zh", "实时笔记"},
      {"zh-TW", "即時筆記"},
  };
  return titles;
}

}  // namespace

std::string live_notes_title_for_locale(std::optional<std::string_view> tag) {
  const auto& titles = live_notes_titles();
  // "pt-BR" resolves to "pt" and gives "Notas ao vivo". A language the resolver knows but this
  // table lacks would get the English title, so that entry has to stay: `at` throws without it.
  if (auto hit = titles.find(interface_language_for_locale(tag)); hit != titles.end()) return hit->second;
  return titles.at("en");
}

}  // namespace orvak::tray_i18n
