#pragma once
// One shortcut back end as the dispatcher, the start-up and the switch of the keyboard
// implementation use it. Each of them picks the back end once, by the implementation it
// wants, and then asks the same things of either.

#include <memory>
#include <string_view>

#include "settings/settings.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {

class ShortcutBackend {
public:
  virtual ~ShortcutBackend() = default;
  virtual settings::KeyboardImplementation implementation() const = 0;
  // Whether the back end runs, and so may hold bindings.
  virtual bool running() const = 0;
  // Makes the back end able to take bindings without registering any; a failure says why it
  // cannot run (and is logged by the back end).
  virtual Status prepare() = 0;
  // Makes it run and registers the start-up bindings (startup_bindings); a failure to
  // register one of them is logged and does not fail the start.
  virtual Status start() = 0;
  virtual Status register_binding(const settings::ShortcutBinding& binding) = 0;
  virtual Status unregister_binding(const settings::ShortcutBinding& binding) = 0;
  // Whether the back end could take this key text at all.
  virtual Status check(std::string_view key_text) = 0;
};

// The back end of `implementation` for this application. The back ends keep their state in
// the application (the services they start), so these objects are cheap and may be dropped.
std::unique_ptr<ShortcutBackend> shortcut_backend(shell::AppHandle& app, settings::KeyboardImplementation implementation);

}  // namespace orvak::shortcut
