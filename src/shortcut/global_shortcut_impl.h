#pragma once
// The global-shortcut back end: bindings become system-wide key grabs held by the shell's
// global-shortcut service (GlobalShortcutService, registered with the application handle).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {

inline constexpr std::string_view kGlobalLogTarget = "tilvo_app_lib::shortcut::global_shortcut_impl";

// A parsed shortcut: X modifier mask and the main key's keysym.
struct GlobalShortcut {
  unsigned modifiers = 0;
  std::uint32_t keysym = 0;
  bool operator==(const GlobalShortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// System-wide key grabs on the X root window. Handlers run on the shell's main thread.
class GlobalShortcutService {
public:
  using Handler = std::function<void(shell::AppHandle&, const GlobalShortcut&, ShortcutState)>;
  // Fails with a readable text when the display cannot be opened.
  static orvak::Result<std::shared_ptr<GlobalShortcutService>> create(shell::AppHandle& app);
  ~GlobalShortcutService();

  orvak::Result<GlobalShortcut> parse(std::string_view text) const;
  bool is_registered(const GlobalShortcut& shortcut) const;
  // Another client holding the combination refuses the registration.
  Status register_shortcut(const GlobalShortcut& shortcut, Handler handler);
  Status unregister_shortcut(const GlobalShortcut& shortcut);
  std::string text_form(const GlobalShortcut& shortcut) const;

  struct Impl;

private:
  explicit GlobalShortcutService(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the service thread
};

// A key text as the global-shortcut back end takes it ("Control + Space"): the X modifier mask and
// the main key's keysym, or why it cannot be a global shortcut.
orvak::Result<GlobalShortcut> parse_global_shortcut(std::string_view text);

// The text form of a shortcut ("ctrl+shift+space"), passed on as the key text of its events.
std::string global_shortcut_text(const GlobalShortcut& shortcut);

namespace global_shortcut_impl {
void init_shortcuts(shell::AppHandle& app);
}

class ShortcutBackend;
// This back end behind the common interface; it starts the service on first need.
std::unique_ptr<ShortcutBackend> global_shortcut_backend(shell::AppHandle& app);

Status validate_global_shortcut(shell::AppHandle& app, std::string_view key_text);
Status register_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding);
Status unregister_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding);

}  // namespace orvak::shortcut
