/*
 * Chooses the shortcut back end: global_shortcut gets its own, and any other value falls through
 * to the tilvo_keys one.
 */
#include "shortcut/backend.h"

#include "shortcut/global_shortcut_impl.h"
#include "shortcut/tilvo_keys_backend.h"

namespace orvak::shortcut {

std::unique_ptr<ShortcutBackend> shortcut_backend(shell::AppHandle& app, settings::KeyboardImplementation implementation) {
  if (implementation == settings::KeyboardImplementation::global_shortcut) return global_shortcut_backend(app);
  return tilvo_keys::backend(app);
}

}  // namespace orvak::shortcut
