#pragma once
// Starting the shortcut back end once per process, switching between the two back ends at run
// time, and the what's-new flag, whose command the front end sends with the keyboard switch.
// The two commands are typed handlers: the command table decodes the page's arguments and
// calls them; each comment names the command.

#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::shortcut {

// Registered once the shortcuts were started; a later start does nothing. It carries nothing
// and lives until the process ends.
struct ShortcutsInitialized {};

// The answer of the keyboard switch.
struct ImplementationChangeResult {
  bool success = false;
  // Binding ids that went back to their defaults because the new back end could not take
  // their keys, in the order they were handled.
  std::vector<std::string> reset_bindings;
  std::string to_json() const;
};

// Starts the back end that `keyboard_implementation` selects and registers ShortcutsInitialized;
// a second call only logs. A keyboard hook that cannot start gives way to the global
// shortcuts, and the setting follows. Never fails: bindings that cannot be registered are
// logged by the back end.
void initialize_shortcuts(shell::AppHandle& app);

// Command "change_keyboard_implementation_setting" (argument `implementation`, a text:
// "tilvo_keys" or "global_shortcut"; any other text means "global_shortcut" after a warning).
// The implementation in use answers {success: true, reset_bindings: []} at once. Otherwise the
// old back end lets go of every binding, the setting is written, and the new back end takes
// the bindings; keys it cannot take go back to their defaults (listed in the answer and in the
// "settings-changed" event). A keyboard hook started for the first time registers everything
// itself and answers an empty list without an event. Errors: a keyboard hook that cannot start
// (the setting is reverted to the global shortcuts), a global-shortcut service that cannot
// start (nothing changes).
orvak::Result<ImplementationChangeResult> change_keyboard_implementation_setting(shell::AppHandle& app,
                                                                          const std::string& implementation);

// Command "change_show_whats_new_on_update_setting" (argument `enabled`): stores the flag and
// sends "settings-changed" {setting: "show_whats_new_on_update", value} to every window.
// Never fails.
orvak::Status<> change_show_whats_new_on_update_setting(shell::AppHandle& app, bool enabled);

}  // namespace orvak::shortcut
