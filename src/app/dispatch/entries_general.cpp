// The general application commands: folders, logs, settings access, machine facts and the two
// initialisations, with the two settings commands that switch the keyboard back end and the
// what's-new flag.

#include "app/dispatch/entries.h"
#include "clipboard/core/input_simulator.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shortcut/shortcut.h"

namespace orvak::app::dispatch {
namespace {

constexpr std::string_view kGeneral = "the general application commands";

template <class... A>
CommandEntry missing(const char* name) {
  return sync_entry<A...>(name, [name](AppHandle&, A...) { return not_available(name, kGeneral); });
}

}  // namespace

std::vector<CommandEntry> general_entries() {
  std::vector<CommandEntry> out;
  out.push_back(missing("is_update_checks_locked"));
  out.push_back(missing("get_app_dir_path"));
  out.push_back(sync_entry("get_app_settings", [](AppHandle& app) { return ok_json(settings::get_settings(app).serialize()); }));
  out.push_back(sync_entry("get_default_settings", [](AppHandle&) { return ok_json(settings::get_default_settings().serialize()); }));
  out.push_back(missing("get_log_dir_path"));
  out.push_back(missing<settings::LogLevel>("set_log_level"));
  out.push_back(missing("open_recordings_folder"));
  out.push_back(missing("open_log_dir"));
  out.push_back(missing("open_app_data_dir"));
  out.push_back(missing("check_apple_intelligence_available"));
  out.push_back(sync_entry("initialize_input_simulator",
                           [](AppHandle& app) { return done(clipboard::core::initialize_input_simulator(app)); }));
  out.push_back(sync_entry("initialize_shortcuts", [](AppHandle& app) {
    shortcut::initialize_shortcuts(app);
    return ok_null();
  }));
  out.push_back(sync_entry("is_portable", [](AppHandle&) { return ok_bool(portable::is_portable()); }));
  out.push_back(missing("is_laptop"));
  out.push_back(sync_entry<std::string>("change_keyboard_implementation_setting", [](AppHandle& app, std::string text) {
    const auto implementation = text == "tilvo_keys" ? settings::KeyboardImplementation::tilvo_keys
                                                     : settings::KeyboardImplementation::global_shortcut;
    return ok_json(shortcut::change_keyboard_implementation_setting(app, implementation).to_json());
  }));
  out.push_back(missing<bool>("change_show_whats_new_on_update_setting"));
  return out;
}

std::vector<CommandEntry> all_entries() {
  std::vector<CommandEntry> out;
  for (auto part : {settings_entries(), notetaker_entries(), model_audio_history_entries(), general_entries()})
    for (auto& e : part) out.push_back(std::move(e));
  return out;
}

}  // namespace orvak::app::dispatch
