/*
 * Sends keys and text through the compositor's virtual keyboard, translating chord keys to keysyms
 * first and handing text over whole.
 */
#include "clipboard/core/wayland_input_simulator.h"

namespace orvak::clipboard::core {

Result<std::unique_ptr<WaylandInputSimulator>> WaylandInputSimulator::open() {
  auto keyboard = platform::wayland::VirtualKeyboard::open();
  if (!keyboard) return fail(keyboard.error());
  // Plain new, because std::make_unique cannot reach the private constructor.
  return std::unique_ptr<WaylandInputSimulator>(new WaylandInputSimulator(std::move(keyboard).value()));
}

Status<> WaylandInputSimulator::key(Key key, Direction direction) {
  auto keysym = keysym_for_key(key);
  if (!keysym) return fail(keysym.error());
  return keyboard_->send_key(*keysym, key_direction(direction));
}

Status<> WaylandInputSimulator::text(std::string_view utf8) { return keyboard_->type_text(utf8); }

}  // namespace orvak::clipboard::core
