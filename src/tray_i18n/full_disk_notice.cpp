/*
 * Holds two tables of ready-made dialog texts, one for each function, and picks a text by
 * interface language. Both functions hand the caller's tag to interface_language_for_locale, so
 * tag parsing, the choice of Chinese script and the fallback for unknown tags stay in one place.
 * The key that comes back is looked up as it is, and English stands in when a table lacks it. The
 * functions share no state and can be called in any order.
 */
#include "tray_i18n/full_disk_notice.h"

#include <map>

#include "tray_i18n/tray_labels.h"

namespace orvak::tray_i18n {

// For "pt-BR" the resolver finds no such key, falls back to the primary subtag and returns "pt",
// whose entry is copied out. An absent tag and an unknown one such as "xx" both resolve to "en".
// The caller gets a string of its own and may keep or change it without touching the table.
std::string full_disk_notice_for_locale(std::optional<std::string_view> tag) {
  // Built on the first call and kept until the program ends; the language runs this initialisation
  // once even when threads race for it, and later calls only read. The keys must be spelled as in
  // the tray label table, capitals included: an entry under "zh-tw" would not be found, because
  // the resolver returns "zh-TW". Of two entries with the same key only one would survive, without
  // an error. Each text tells the user to free space and then to restart, so a new translation
  // needs both steps.
  static const std::map<std::string, std::string> kNotices = {
      {"ar", "القرص ممتلئ. تم تشغيل Orvak، لكن لا يمكن فتح ملاحظات الاجتماعات أو سجل الإملاء حتى تتوفر مساحة على القرص. حرّر بعض المساحة، ثم أعد تشغيل Orvak."},
      {"bg", "Дискът е пълен. Orvak е стартиран, но бележките от срещи и историята на диктовките не могат да бъдат отворени, докато на диска няма място. Освободете място и рестартирайте Orvak."},
      {"ca", "El disc és ple. L'Orvak s'ha iniciat, però les notes de reunió o l'historial de dictats no es poden obrir fins que hi hagi espai al disc. Allibera espai i torna a iniciar l'Orvak."},
      {"cs", "Disk je plný. Orvak se spustil, ale poznámky ze schůzek ani historii diktování nelze otevřít, dokud na disku nebude místo. Uvolněte místo a pak Orvak spusťte znovu."},
      {"da", "Disken er fuld. Orvak er startet, men dine mødenoter eller din dikteringshistorik kan ikke åbnes, før der er plads på disken. Frigør plads, og genstart derefter Orvak."},
      {"de", "Der Datenträger ist voll. Orvak wurde gestartet, aber Ihre Besprechungsnotizen oder Ihr Diktatverlauf können erst geöffnet werden, wenn wieder Platz auf dem Datenträger ist. Geben Sie Speicherplatz frei und starten Sie Orvak dann neu."},
      {"en", "The disk is full. Orvak has started, but your meeting notes or dictation history cannot be opened until there is room on the disk. Free some space, then restart Orvak."},
      {"es", "El disco está lleno. Orvak se ha iniciado, pero tus notas de reuniones o tu historial de dictado no se pueden abrir hasta que haya espacio en el disco. Libera espacio y vuelve a iniciar Orvak."},
      {"fr", "Le disque est plein. Orvak a démarré, mais vos notes de réunion ou votre historique de dictée ne peuvent pas être ouverts tant qu'il n'y a pas de place sur le disque. Libérez de l'espace, puis redémarrez Orvak."},
      {"he", "הדיסק מלא. Orvak הופעל, אבל לא ניתן לפתוח את הערות הפגישות או את היסטוריית ההכתבות עד שיתפנה מקום בדיסק. פנו מקום ואז הפעילו מחדש את Orvak."},
      {"hi", "डिस्क भर गई है। Orvak शुरू हो गया है, लेकिन डिस्क पर जगह होने तक आपके मीटिंग नोट्स या डिक्टेशन इतिहास नहीं खुल सकते। कुछ जगह खाली करें, फिर Orvak को दोबारा शुरू करें।"},
      {"id", "Disk penuh. Orvak sudah berjalan, tetapi catatan rapat atau riwayat dikte Anda tidak dapat dibuka sampai ada ruang di disk. Kosongkan sebagian ruang, lalu mulai ulang Orvak."},
      {"it", "Il disco è pieno. Orvak è stato avviato, ma le note delle riunioni o la cronologia delle dettature non possono essere aperte finché non c'è spazio sul disco. Libera spazio, poi riavvia Orvak."},
      {"ja", "ディスクがいっぱいです。Orvak は起動しましたが、ディスクに空きができるまで会議メモや音声入力の履歴を開けません。空き容量を確保してから Orvak を再起動してください。"},
      {"ko", "디스크가 가득 찼습니다. Orvak이 시작되었지만 디스크에 공간이 생길 때까지 회의 노트나 받아쓰기 기록을 열 수 없습니다. 공간을 확보한 다음 Orvak을 다시 시작하세요."},
      {"ne", "डिस्क भरिएको छ। Orvak सुरु भएको छ, तर डिस्कमा ठाउँ नभएसम्म तपाईंका बैठक टिपोट वा डिक्टेसन इतिहास खोल्न सकिँदैन। केही ठाउँ खाली गर्नुहोस्, त्यसपछि Orvak पुनः सुरु गर्नुहोस्।"},
      {"nl", "De schijf is vol. Orvak is gestart, maar je vergadernotities of dicteergeschiedenis kunnen pas worden geopend als er weer ruimte op de schijf is. Maak ruimte vrij en start Orvak daarna opnieuw."},
      {"pl", "Dysk jest pełny. Orvak został uruchomiony, ale notatek ze spotkań ani historii dyktowania nie można otworzyć, dopóki na dysku nie będzie miejsca. Zwolnij miejsce, a następnie uruchom Orvak ponownie."},
      {"pt", "O disco está cheio. O Orvak foi iniciado, mas suas notas de reunião ou seu histórico de ditados só poderão ser abertos quando houver espaço no disco. Libere espaço e reinicie o Orvak."},
      {"ru", "Диск заполнен. Orvak запущен, но заметки встреч и история диктовок не откроются, пока на диске не появится место. Освободите место и перезапустите Orvak."},
      {"sv", "Disken är full. Orvak har startat, men dina mötesanteckningar eller din dikteringshistorik kan inte öppnas förrän det finns plats på disken. Frigör utrymme och starta sedan om Orvak."},
      {"tr", "Disk dolu. Orvak başlatıldı, ancak diskte yer açılana kadar toplantı notlarınız veya dikte geçmişiniz açılamaz. Biraz yer açın ve ardından Orvak'ı yeniden başlatın."},
      {"uk", "Диск заповнено. Orvak запущено, але нотатки зустрічей та історію диктування не вдасться відкрити, доки на диску не з’явиться місце. Звільніть місце й перезапустіть Orvak."},
      {"vi", "Ổ đĩa đã đầy. Orvak đã khởi động, nhưng không thể mở ghi chú cuộc họp hoặc lịch sử đọc chính tả cho đến khi ổ đĩa có chỗ trống. Hãy giải phóng dung lượng rồi khởi động lại Orvak."},
      {"zh", "磁盘已满。Orvak 已启动，但在磁盘有可用空间之前，无法打开会议笔记或听写历史。请释放一些空间，然后重新启动 Orvak。"},
      {"zh-TW", "磁碟已滿。Orvak 已啟動，但在磁碟有可用空間之前，無法開啟會議筆記或聽寫記錄。請釋放一些空間，然後重新啟動 Orvak。"},
  };
  auto hit = kNotices.find(interface_language_for_locale(tag));
  // The resolver's keys and this table cover the same 26 languages, so the lookup succeeds for
  // each of them. The fallback matters once a language is added to the tray labels alone: its
  // users then read the notice in English. The "en" entry has to stay, since `at` throws
  // std::out_of_range without it.
  return hit != kNotices.end() ? hit->second : kNotices.at("en");
}

// The question is worded so that a yes means quitting and losing the unsaved changes. A
// translation that asked whether to stay would reverse the meaning of the answer. The tag is
// resolved as for the notice above: "zh_Hant_HK" becomes "zh-TW" and gets the text in traditional
// characters.
std::string unsaved_settings_quit_question_for_locale(std::optional<std::string_view> tag) {
  // Separate from the notices and built when this function is first called, so a new language has
  // to be added to both tables. The texts are whole sentences without placeholders and are
  // returned unchanged.
  static const std::map<std::string, std::string> kQuestions = {
      {"ar", "تعذّر حفظ بعض الإعدادات التي غيّرتها حتى الآن، وستضيع إذا أُغلق Orvak الآن. هل تريد الإنهاء على أي حال؟"},
      {"bg", "Някои от променените настройки още не могат да бъдат запазени и ще се загубят, ако затворите Orvak сега. Да се затвори ли все пак?"},
      {"ca", "Alguns paràmetres que has canviat encara no s'han pogut desar i es perdran si tanques l'Orvak ara. Vols sortir igualment?"},
      {"cs", "Některá změněná nastavení zatím nelze uložit a při ukončení Orvaku teď budou ztracena. Přesto ukončit?"},
      {"da", "Nogle af de indstillinger, du har ændret, kunne endnu ikke gemmes og går tabt, hvis Orvak lukkes nu. Vil du afslutte alligevel?"},
      {"de", "Einige geänderte Einstellungen konnten noch nicht gespeichert werden und gehen verloren, wenn Orvak jetzt beendet wird. Trotzdem beenden?"},
      {"en", "Some settings you changed could not be saved yet and will be lost if Orvak quits now. Quit anyway?"},
      {"es", "Algunos ajustes que cambiaste aún no se han podido guardar y se perderán si cierras Orvak ahora. ¿Quieres salir de todos modos?"},
      {"fr", "Certains paramètres que vous avez modifiés n'ont pas encore pu être enregistrés et seront perdus si vous quittez Orvak maintenant. Quitter quand même ?"},
      {"he", "חלק מההגדרות ששינית עדיין לא נשמרו, והן יאבדו אם Orvak ייסגר עכשיו. לצאת בכל זאת?"},
      {"hi", "आपकी बदली हुई कुछ सेटिंग्स अभी तक सहेजी नहीं जा सकीं, और अगर Orvak अभी बंद हुआ तो वे खो जाएँगी। फिर भी बंद करें?"},
      {"id", "Beberapa pengaturan yang Anda ubah belum dapat disimpan dan akan hilang jika Orvak ditutup sekarang. Tetap keluar?"},
      {"it", "Alcune impostazioni che hai modificato non sono ancora state salvate e andranno perse se chiudi Orvak ora. Uscire comunque?"},
      {"ja", "変更した設定の一部はまだ保存できておらず、今 Orvak を終了すると失われます。それでも終了しますか？"},
      {"ko", "변경한 설정 중 일부를 아직 저장하지 못했으며, 지금 Orvak을 종료하면 사라집니다. 그래도 종료하시겠습니까?"},
      {"ne", "तपाईंले बदलेका केही सेटिङहरू अझै सुरक्षित गर्न सकिएको छैन, र अहिले Orvak बन्द गर्नुभयो भने ती हराउनेछन्। जे भए पनि बन्द गर्ने?"},
      {"nl", "Sommige instellingen die je hebt gewijzigd, konden nog niet worden opgeslagen en gaan verloren als je Orvak nu afsluit. Toch afsluiten?"},
      {"pl", "Niektórych zmienionych ustawień nie udało się jeszcze zapisać i przepadną, jeśli zamkniesz teraz Orvak. Zamknąć mimo to?"},
      {"pt", "Algumas configurações que você alterou ainda não puderam ser salvas e serão perdidas se o Orvak for fechado agora. Sair mesmo assim?"},
      {"ru", "Некоторые изменённые настройки пока не удалось сохранить, и они пропадут, если закрыть Orvak сейчас. Всё равно выйти?"},
      {"sv", "Några inställningar som du har ändrat kunde inte sparas än och försvinner om Orvak avslutas nu. Vill du avsluta ändå?"},
      {"tr", "Değiştirdiğiniz bazı ayarlar henüz kaydedilemedi ve Orvak şimdi kapatılırsa kaybolacak. Yine de çıkılsın mı?"},
      {"uk", "Деякі змінені налаштування поки що не вдалося зберегти, і вони пропадуть, якщо закрити Orvak зараз. Усе одно вийти?"},
      {"vi", "Một số cài đặt bạn đã thay đổi chưa thể lưu và sẽ bị mất nếu thoát Orvak bây giờ. Vẫn thoát?"},
      {"zh", "你更改的部分设置尚未能保存，如果现在退出 Orvak，这些更改将会丢失。仍要退出吗？"},
      {"zh-TW", "您變更的部分設定尚未能儲存，如果現在結束 Orvak，這些變更將會遺失。仍要結束嗎？"},
  };
  // `find` leaves the table as it is on a miss, so calls on several threads stay plain reads and
  // need no lock.
  auto hit = kQuestions.find(interface_language_for_locale(tag));
  // A language that has a notice but no question here still gets a readable question, in English,
  // instead of an empty text.
  return hit != kQuestions.end() ? hit->second : kQuestions.at("en");
}

}  // namespace orvak::tray_i18n
