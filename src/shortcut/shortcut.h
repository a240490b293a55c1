#pragma once
// Shortcuts: the press dispatcher, registration with whichever back end the settings select,
// the cancel shortcut that exists only while a dictation runs, suspension while the user
// records a new key, and binding changes. The dictation bindings go to the transcription
// coordinator and the others run their entry of the actions table, both found through the
// application handle.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"
#include "settings/settings.h"
#include "shortcut/implementation.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::shortcut {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::shortcut";
inline constexpr std::string_view kHandlerLogTarget = "tilvo_app_lib::shortcut::handler";

using Status = orvak::Status<std::string>;

// Every press and release of a registered binding, from either back end.
void handle_shortcut_event(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut,
                           bool pressed);

Status register_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding);
Status unregister_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding);
Status register_with_tilvo_keys(shell::AppHandle& app, const settings::ShortcutBinding& binding);

// Asks for the cancel binding to be registered (true) or released (false); returns at once.
void request_cancel_shortcut(shell::AppHandle& app, bool wanted);
void sync_cancel_shortcut(shell::AppHandle& app);
bool cancel_shortcut_registered();

std::map<std::string, settings::ShortcutBinding> get_bindings(shell::AppHandle& app);
// What a back end registers when it starts: each default binding with its stored key text,
// except "cancel" (registered only while a dictation runs) and, while post-processing is off,
// "transcribe_with_post_process".
std::vector<settings::ShortcutBinding> startup_bindings(const settings::AppSettings& current);
void suspend_all_shortcuts(shell::AppHandle& app);
void resume_all_shortcuts(shell::AppHandle& app);

// Front-end commands.
void suspend_all_bindings(shell::AppHandle& app);
void resume_all_bindings(shell::AppHandle& app);
std::string get_keyboard_implementation(shell::AppHandle& app);
// Who holds the shortcuts in this session: "x11" (our own key grabs or hook), "wayland_portal"
// (the desktop's global-shortcuts service holds them) or "wayland_unavailable" (the desktop has
// no such service: only a key bound in its own settings to the toggle command reaches us).
std::string get_shortcut_service_status(shell::AppHandle& app);
// While the desktop's global-shortcuts service holds the shortcuts: what it assigned to each
// binding id, in its own words ("" where it assigned no keys). Empty otherwise.
std::map<std::string, std::string> get_desktop_shortcuts(shell::AppHandle& app);

struct BindingResponse {
  bool success = false;
  std::optional<settings::ShortcutBinding> binding;
  std::optional<std::string> error;
  std::string to_json() const;
};

// The global-shortcut check asks the shell's service to parse, hence the handle.
Status check_shortcut_for_implementation(shell::AppHandle& app, std::string_view key_text,
                                         settings::KeyboardImplementation implementation);
orvak::Result<BindingResponse> change_binding(shell::AppHandle& app, const std::string& id, const std::string& binding);
orvak::Result<BindingResponse> reset_binding(shell::AppHandle& app, const std::string& id);
void restore_previous_binding(shell::AppHandle& app, const settings::ShortcutBinding& previous);

// The log text of an implementation ("TilvoKeys", "GlobalShortcut").
std::string_view implementation_log_text(settings::KeyboardImplementation implementation);

}  // namespace orvak::shortcut
