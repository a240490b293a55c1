/*
 * Sends keystrokes, text and pointer queries to an X11 keyboard that open() must obtain first.
 * key() translates the key to a keysym before sending; text() and pointer_position() pass straight
 * through.
 */
#include "clipboard/core/x11_input_simulator.h"

namespace orvak::clipboard::core {

namespace x11 = platform::x11;

Result<std::unique_ptr<X11InputSimulator>> X11InputSimulator::open() {
  auto keyboard = x11::Keyboard::open();
  if (!keyboard) return fail(keyboard.error());
  // Plain new is needed because the constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<X11InputSimulator>(new X11InputSimulator(std::move(keyboard).value()));
}

Status<> X11InputSimulator::key(Key key, Direction direction) {
  auto keysym = keysym_for_key(key);
  if (!keysym) return fail(keysym.error());
  return keyboard_->send_key(*keysym, key_direction(direction));
}

Status<> X11InputSimulator::text(std::string_view utf8) { return keyboard_->type_text(utf8); }

Result<std::pair<int, int>> X11InputSimulator::pointer_position() { return keyboard_->pointer_position(); }

}  // namespace orvak::clipboard::core
