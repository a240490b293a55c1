/*
 * Turns a locale tag into one of the table's language keys, and the key into a set of menu labels.
 * interface_language_for_locale does the choosing: it normalises the tag, tries it whole, then
 * tries the Chinese script or the primary subtag, and ends at English. tray_labels_for_locale
 * fetches the record under that key. Both read one table that does not change once built, which
 * lets them run on any thread. Labels a language lacks are still empty in the record returned.
 */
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
  // The fields are filled by position, in the order TrayLabels declares them. All are strings, so
  // moving a field in the struct would shift the texts without a compile error; quit, for example,
  // must stay eighth, after the first three empty ones.
  return TrayLabels{cancel, check_updates, copy_last_transcript, model, "", "", "", quit, settings,
                    "", "", unload_model};
}

using Table = std::unordered_map<std::string, TrayLabels>;

Table build_tray_translations() {
  Table table;
  // `emplace` keeps the first record for a key and ignores a later one, so a second entry for the
  // same language would have no effect and give no error.
  auto add = [&table](const char* key, TrayLabels labels) { table.emplace(key, std::move(labels)); };
  add("ar", seven("إلغاء", "التحقق من وجود تحديثات...", "نسخ آخر نص مُفرَّغ", "النموذج",
                  "إنهاء", "الإعدادات...", "إخراج النموذج من الذاكرة"));
  add("bg", seven("Отказ", "Провери за актуализации...", "Копирай последната транскрипция", "Модел",
                  "Изход", "Настройки...", "Освободи модела от паметта"));
  add("ca", seven("Cancel·la", "Cerca actualitzacions...", "Copia l'última transcripció", "Model",
                  "Surt", "Configuració...", "Allibera el model de la memòria"));
  add("cs", seven("Zrušit", "Zkontrolovat aktualizace...", "Kopírovat poslední přepis", "Model",
                  "Ukončit", "Nastavení...", "Uvolnit model z paměti"));
  add("da", seven("Annuller", "Søg efter opdateringer...", "Kopiér seneste transskription", "Model",
                  "Afslut", "Indstillinger...", "Fjern model fra hukommelsen"));
  add("de", seven("Abbrechen", "Nach Updates suchen...", "Letztes Transkript kopieren", "Modell",
                  "Beenden", "Einstellungen...", "Modell entladen"));
  add("en", TrayLabels{"Cancel", "Check for Updates...", "Copy Last Transcript", "Model", "Open Orvak", "Past Notes",
                       "Paste Last Transcript", "Quit", "Settings...", "Start Notetaker", "Stop Notetaker",
                       "Unload Model"});
  add("es", seven("Cancelar", "Buscar actualizaciones...", "Copiar la última transcripción", "Modelo",
                  "Salir", "Ajustes...", "Liberar el modelo de la memoria"));
  add("fr", TrayLabels{"Annuler", "Rechercher des mises à jour...", "Copier la dernière transcription", "Modèle",
                       "Ouvrir Orvak", "Notes passées", "Coller la dernière transcription", "Quitter", "Paramètres...",
                       "Démarrer Notetaker", "Arrêter Notetaker", "Décharger le modèle"});
  add("he", seven("ביטול", "בדיקת עדכונים...", "העתקת התמליל האחרון", "מודל",
                  "יציאה", "הגדרות...", "פריקת המודל"));
  add("hi", seven("रद्द करें", "अपडेट की जाँच करें...", "पिछला ट्रांसक्रिप्ट कॉपी करें", "मॉडल",
                  "बाहर निकलें", "सेटिंग्स...", "मॉडल अनलोड करें"));
  add("id", seven("Batal", "Periksa Pembaruan...", "Salin Transkrip Terakhir", "Model",
                  "Keluar", "Pengaturan...", "Keluarkan Model dari Memori"));
  add("it", seven("Annulla", "Controlla aggiornamenti...", "Copia l'ultima trascrizione", "Modello",
                  "Esci", "Impostazioni...", "Rimuovi il modello dalla memoria"));
  add("ja", seven("キャンセル", "アップデートを確認…", "最後の文字起こしをコピー", "モデル", "終了", "設定…", "モデルをアンロード"));
  add("ko", seven("취소", "업데이트 확인...", "마지막 전사본 복사", "모델", "종료", "설정...", "모델 언로드"));
  add("ne", seven("रद्द गर्नुहोस्", "अपडेट जाँच गर्नुहोस्...", "पछिल्लो ट्रान्सक्रिप्ट कपी गर्नुहोस्", "मोडेल",
                  "बाहिरिनुहोस्", "सेटिङहरू...", "मोडेल अनलोड गर्नुहोस्"));
  add("nl", seven("Annuleren", "Controleren op updates...", "Laatste transcript kopiëren", "Model",
                  "Afsluiten", "Instellingen...", "Model uit geheugen halen"));
  add("pl", seven("Anuluj", "Sprawdź aktualizacje...", "Kopiuj ostatnią transkrypcję", "Model",
                  "Zakończ", "Ustawienia...", "Zwolnij model z pamięci"));
  add("pt", seven("Cancelar", "Verificar atualizações...", "Copiar a última transcrição", "Modelo",
                  "Sair", "Configurações...", "Liberar o modelo da memória"));
  add("ru", seven("Отмена", "Проверить обновления...", "Копировать последнюю расшифровку", "Модель",
                  "Выход", "Настройки...", "Выгрузить модель"));
  add("sv", seven("Avbryt", "Sök efter uppdateringar...", "Kopiera senaste transkription", "Modell",
                  "Avsluta", "Inställningar...", "Ta bort modellen ur minnet"));
  add("tr", seven("İptal", "Güncellemeleri Denetle...", "Son Transkripti Kopyala", "Model",
                  "Çık", "Ayarlar...", "Modeli Bellekten Kaldır"));
  add("uk", seven("Скасувати", "Перевірити оновлення...", "Копіювати останню транскрипцію", "Модель",
                  "Вийти", "Налаштування...", "Вивантажити модель"));
  add("vi", seven("Hủy", "Kiểm tra cập nhật...", "Sao chép bản chép lời gần nhất", "Mô hình",
                  "Thoát", "Cài đặt...", "Gỡ mô hình khỏi bộ nhớ"));
  add("zh", seven("取消", "检查更新...", "复制上一条转录", "模型", "退出", "设置...", "卸载模型"));
  add("zh-TW", seven("取消", "檢查更新...", "複製最後一則逐字稿", "模型", "結束", "設定...", "卸載模型"));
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
    // The Kelvin sign takes three bytes in UTF-8: one "k" is added, two bytes are skipped here and
    // the loop's own step passes the third. Near the end of the tag `substr` returns only what is
    // left, which is too short to match, so nothing past the end is read.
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

// Needed because a key can hold capitals, as "zh-TW" does, while a normalised tag has none.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths also make each index into `a` valid for `b`.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// "de_AT" becomes de-at, matches no key, and its primary subtag gives "de". "zh-Hant-HK" gives
// "zh-TW" through its script, and so does "yue", which is no key itself. An empty string has an
// empty primary subtag, which is not in the table, and ends at "en".
std::string interface_language_for_locale(std::optional<std::string_view> tag) {
  std::string normalised = normalise(tag.value_or("en"));
  std::string primary = normalised.substr(0, normalised.find('-'));
  const Table& table = translations();
  // No two keys differ only in case, so at most one matches and the table's unspecified order does
  // not matter. The key is returned rather than the tag because later lookups are exact: "zh_tw"
  // has to come back as "zh-TW".
  for (const auto& [key, labels] : table)
    if (equal_ignoring_ascii_case(normalised, key)) return key;
  std::string derived = primary;
  // The script must override the primary subtag: "zh" is a key too, and would give zh-HK the
  // simplified texts.
  if (auto script = chinese_script_for_locale(normalised))
    derived = *script == settings::ChineseScript::traditional ? "zh-TW" : "zh";
  if (table.count(derived)) return derived;
  return "en";
}

TrayLabels tray_labels_for_locale(std::optional<std::string_view> tag) {
  const Table& table = translations();
  auto hit = table.find(interface_language_for_locale(tag));
  if (hit == table.end()) hit = table.find("en");
  // Reached only if the table has no "en" record, since the resolver returns either a key of this
  // table or "en".
  if (hit == table.end()) {
    std::fputs("English translations must exist\n", stderr);
    std::abort();
  }
  return hit->second;
}

}  // namespace orvak::tray_i18n
