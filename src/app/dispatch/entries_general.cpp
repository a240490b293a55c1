// The general application commands: folders, logs, settings access, machine facts and the two
// initialisations, with the two settings commands that switch the keyboard back end and the
// what's-new flag.

#include "app/dispatch/entries.h"
#include "commands/general/general.h"
#include "settings/settings.h"
#include "shortcut/implementation.h"
#include "tray/tray.h"

namespace orvak::app::dispatch {
namespace {

namespace general = orvak::commands::general;

// Both settings readers answer through here, so the live settings and the defaults reach the
// caller in one shape: the serialized settings, or the error text through `rejected`. The error
// test comes first because `s->serialize()` needs a value.
CommandResult settings_answer(const Result<settings::AppSettings>& s) {
  if (!s) return rejected(s.error());
  return ok_json(s->serialize());
}
// The path commands share this. A failed lookup becomes a rejection, so a caller can tell it from
// a path that happens to be empty.
CommandResult text_answer(const Result<std::string>& text) {
  if (!text) return rejected(text.error());
  return ok_string(*text);
}

}  // namespace

std::vector<CommandEntry> general_entries() {
  std::vector<CommandEntry> out;
  out.push_back(sync_entry("is_update_checks_locked", [](AppHandle&) { return ok_bool(general::is_update_checks_locked()); }));
  out.push_back(sync_entry("get_app_dir_path", [](AppHandle& app) { return text_answer(general::get_app_dir_path(app)); }));
  out.push_back(sync_entry("get_app_settings", [](AppHandle& app) { return settings_answer(general::get_app_settings(app)); }));
  out.push_back(sync_entry("get_default_settings", [](AppHandle&) { return settings_answer(general::get_default_settings()); }));
  out.push_back(sync_entry("get_log_dir_path", [](AppHandle& app) { return text_answer(general::get_log_dir_path(app)); }));
  // The template argument is the type of the argument that follows the app. It has to agree with
  // the lambda's second parameter.
  out.push_back(sync_entry<settings::LogLevel>(
      "set_log_level", [](AppHandle& app, settings::LogLevel level) { return done(general::set_log_level(app, level)); }));
  out.push_back(sync_entry("open_recordings_folder", [](AppHandle& app) { return done(general::open_recordings_folder(app)); }));
  out.push_back(sync_entry("open_log_dir", [](AppHandle& app) { return done(general::open_log_dir(app)); }));
  out.push_back(sync_entry("open_app_data_dir", [](AppHandle& app) { return done(general::open_app_data_dir(app)); }));
  out.push_back(sync_entry("check_apple_intelligence_available",
                           [](AppHandle&) { return ok_bool(general::check_apple_intelligence_available()); }));
  out.push_back(sync_entry("initialize_input_simulator",
                           [](AppHandle& app) { return done(general::initialize_input_simulator(app)); }));
  out.push_back(sync_entry("get_text_delivery_status",
                           [](AppHandle& app) { return ok_string(general::get_text_delivery_status(app)); }));
  out.push_back(sync_entry("initialize_shortcuts", [](AppHandle& app) { return done(general::initialize_shortcuts(app)); }));
  out.push_back(sync_entry("is_portable", [](AppHandle&) { return ok_bool(general::is_portable()); }));
  out.push_back(sync_entry("tray_host_present", [](AppHandle& app) { return ok_bool(tray::tray_host_present(app)); }));
  // The test asks whether an answer exists, not whether it is true: a machine that is no laptop
  // holds false and goes out as `ok_bool(false)`, while a failed check is rejected.
  out.push_back(sync_entry("is_laptop", [](AppHandle&) {
    auto laptop = general::is_laptop();
    return laptop ? ok_bool(*laptop) : rejected(laptop.error());
  }));
  // Unlike the flag below, a successful switch answers with the result's JSON, so the caller
  // learns more than that the call went through.
  out.push_back(sync_entry<std::string>("change_keyboard_implementation_setting", [](AppHandle& app, std::string implementation) {
    auto changed = shortcut::change_keyboard_implementation_setting(app, implementation);
    return changed ? ok_json(changed->to_json()) : rejected(changed.error());
  }));
  out.push_back(sync_entry<bool>("change_show_whats_new_on_update_setting", [](AppHandle& app, bool enabled) {
    return done(shortcut::change_show_whats_new_on_update_setting(app, enabled));
  }));
  return out;
}

// Joins the four groups into the full list. Names are not compared here, so a name used in two
// groups would end up in the list twice.
std::vector<CommandEntry> all_entries() {
  std::vector<CommandEntry> out;
  // The elements of a braced list are const, so each `part` is a copy. That copy is what lets
  // `std::move(e)` move the entries; with a const reference they would be copied again.
  for (auto part : {settings_entries(), notetaker_entries(), model_audio_history_entries(), general_entries()})
    for (auto& e : part) out.push_back(std::move(e));
  return out;
}

}  // namespace orvak::app::dispatch
