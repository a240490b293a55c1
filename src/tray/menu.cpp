/*
 * Turns a tray state into the ordered list of menu elements, touching neither the shell nor any
 * stored state. The version line comes first, then the block shared by both layouts, then the busy
 * or the idle part, and last the settings and quit items. Order in the list is order on screen, so
 * separators are placed by hand. Long titles are shortened on the way in.
 */
#include "tray/menu.h"

#include "tray_i18n/tray_labels.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::tray {
namespace {

using Kind = TrayMenuElement::Kind;

TrayMenuElement item(std::string id, std::string text, bool enabled = true, std::string accelerator = {}) {
  return TrayMenuElement{Kind::item, std::move(id), std::move(text), enabled, false, std::move(accelerator), {}};
}
TrayMenuElement separator() { return TrayMenuElement{Kind::separator, {}, {}, true, false, {}, {}}; }
TrayMenuElement submenu(std::string text, std::vector<TrayMenuElement> children) {
  return TrayMenuElement{Kind::submenu, {}, std::move(text), true, false, {}, std::move(children)};
}

// An empty label falls back to English, so these items are not left blank.
std::string or_default(const std::string& label, const char* english) { return label.empty() ? english : label; }

// Meetings, notes, the notetaker, the main window and the last transcript: the block that
// both layouts place right after the version line.
std::vector<TrayMenuElement> section(const TrayMenuState& s, const tray_i18n::TrayLabels& labels) {
  std::vector<TrayMenuElement> out;
  for (const auto& meeting : s.upcoming_meetings)
    out.push_back(item("meeting:" + meeting.id, preview_text(meeting.title, 40) + "\n" + meeting.time_label));
  if (!s.recent_notes.empty()) {
    std::vector<TrayMenuElement> notes;
    for (const auto& note : s.recent_notes) notes.push_back(item("note:" + note.id, preview_text(note.title, 40)));
    out.push_back(submenu(or_default(labels.past_notes, "Past Notes"), std::move(notes)));
  }
  // Needed only after meetings or notes: the caller has just placed a separator, so with neither
  // list there would be two in a row.
  if (!out.empty()) out.push_back(separator());
  if (s.notetaker_recording)
    out.push_back(item("notetaker_stop", or_default(labels.stop_notetaker, "Stop Notetaker")));
  else
    out.push_back(item("notetaker_start", or_default(labels.start_notetaker, "Start Notetaker")));
  out.push_back(item("open_orvak", or_default(labels.open_orvak, "Open Orvak")));
  out.push_back(separator());
  // Greyed out without a preview, since there is then no transcript to paste.
  out.push_back(item("paste_last_transcript", or_default(labels.paste_last_transcript, "Paste Last Transcript"),
                     s.last_transcript_preview.has_value()));
  if (s.last_transcript_preview) out.push_back(item("last_preview", *s.last_transcript_preview, false));
  return out;
}

TrayMenuElement model_submenu(const TrayMenuState& s, const tray_i18n::TrayLabels& labels) {
  // The generic label stays as title when the selected id is not in the list; otherwise the
  // model's name replaces it.
  std::string title = labels.model;
  for (const auto& model : s.models)
    if (model.id == s.selected_model) {
      title = model.name;
      break;
    }
  std::vector<TrayMenuElement> children;
  for (const auto& model : s.models) {
    TrayMenuElement check = item("model_select:" + model.id, model.name);
    check.kind = Kind::check;
    check.checked = model.id == s.selected_model;
    children.push_back(std::move(check));
  }
  return submenu(std::move(title), std::move(children));
}

}  // namespace

// Counts decoded characters, not bytes, and a joining space counts as one. With "a  b c" and a
// limit of 3, "a", " " and "b" fill the limit, the next space sets the cut at byte 3, and the
// result is "a b…". With a limit of 2 the cut leaves "a ", which is trimmed to "a…".
std::string preview_text(std::string_view text, std::size_t max_chars) {
  // Join the non-space pieces with one space, noting where the first max_chars characters end.
  std::string collapsed;
  std::size_t chars = 0, cut = std::string::npos;
  bool gap = false;
  auto append = [&](std::string_view piece) {
    // True for one append at most, just before the first character over the limit, so the cut
    // never splits a multi-byte character.
    if (chars == max_chars) cut = collapsed.size();
    collapsed.append(piece);
    ++chars;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0xFFFD;
    std::size_t n = utils::utf8::decode_at(text, i, cp);
    if (n == 0) n = 1;  // a stray byte is kept as it is
    if (utils::is_unicode_space(cp)) {
      // Leading space is dropped because nothing is collected yet; trailing space vanishes because
      // a gap is written only before a further character.
      gap = !collapsed.empty();
    } else {
      if (gap) append(" ");
      gap = false;
      append(text.substr(i, n));
    }
    i += n;
  }
  // Text of exactly max_chars characters comes back whole, without the ellipsis; the cut is still
  // unset here.
  if (chars <= max_chars) return collapsed;
  return std::string(utils::trim_unicode_whitespace_end(std::string_view(collapsed).substr(0, cut))) + "…";
}

TrayMenu build_tray_menu(const TrayMenuState& s, bool updater_disabled) {
  tray_i18n::TrayLabels labels = tray_i18n::tray_labels_for_locale(s.app_language);
  std::vector<TrayMenuElement> menu{item("version", kTrayTooltip, false), separator()};
  auto tail = [&] {
    menu.push_back(item("settings", labels.settings, true, "Ctrl+,"));
    // The two switches differ: one removes the item altogether, the other leaves it visible but
    // greyed out.
    if (!updater_disabled) menu.push_back(item("check_updates", labels.check_updates, s.update_checks_enabled));
    menu.push_back(separator());
    menu.push_back(item("quit", labels.quit, true, "Ctrl+Q"));
  };
  std::vector<TrayMenuElement> block = section(s, labels);
  menu.insert(menu.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
  menu.push_back(separator());
  // While busy, cancel is offered and the model submenu and unload item are left out, so the model
  // can't be switched from this menu in mid-dictation.
  if (s.busy) {
    menu.push_back(item("cancel", labels.cancel));
    menu.push_back(separator());
    menu.push_back(item("copy_last_transcript", labels.copy_last_transcript));
    menu.push_back(separator());
  } else {
    menu.push_back(item("copy_last_transcript", labels.copy_last_transcript));
    menu.push_back(separator());
    menu.push_back(model_submenu(s, labels));
    menu.push_back(item("unload_model", labels.unload_model, s.model_loaded));
    menu.push_back(separator());
  }
  tail();
  return TrayMenu{std::move(menu), kTrayTooltip};
}

}  // namespace orvak::tray
