/*
 * Copies the settings that text delivery needs into a plain record and looks up the log name of a
 * paste method.
 */
#include "clipboard/core/paste_settings.h"

#include "settings/settings.h"

namespace orvak::clipboard::core {

std::string_view paste_method_log_name(PasteMethod method) {
  // The enumerator's numeric value is the index, so the debug table must keep its names in
  // enumerator order.
  return settings::EnumTraits<PasteMethod>::debug.at(static_cast<std::size_t>(method));
}

PasteSettings paste_settings_from(const settings::AppSettings& s) {
  PasteSettings out;
  out.paste_method = s.paste_method;
  out.paste_delay_ms = s.paste_delay_ms;
  out.paste_delay_after_ms = s.paste_delay_after_ms;
  out.append_trailing_space = s.append_trailing_space;
  out.reliable_paste = s.reliable_paste;
  out.clipboard_handling = s.clipboard_handling;
  out.auto_submit = s.auto_submit;
  out.auto_submit_key = s.auto_submit_key;
  out.external_script_path = s.external_script_path;
  return out;
}

}  // namespace orvak::clipboard::core
