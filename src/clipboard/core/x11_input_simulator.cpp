#include "clipboard/core/x11_input_simulator.h"

namespace orvak::clipboard::core {

namespace x11 = platform::x11;

Result<std::unique_ptr<X11InputSimulator>> X11InputSimulator::open() {
  auto keyboard = x11::Keyboard::open();
  if (!keyboard) return fail(keyboard.error());
  return std::unique_ptr<X11InputSimulator>(new X11InputSimulator(std::move(keyboard).value()));
}

Status<> X11InputSimulator::key(Key key, Direction direction) {
  std::optional<x11::Keysym> keysym;
  if (const auto* named = std::get_if<NamedKey>(&key.id)) {
    keysym = x11::keysym_for_named_key(*named);
  } else {
    auto vk = std::get<std::uint16_t>(key.id);
    keysym = x11::keysym_for_virtual_key(vk);
    if (!keysym) return fail("no X key for virtual-key code " + std::to_string(vk));
  }
  auto x_direction = direction == Direction::Press     ? x11::KeyDirection::Press
                     : direction == Direction::Release ? x11::KeyDirection::Release
                                                       : x11::KeyDirection::Click;
  return keyboard_->send_key(*keysym, x_direction);
}

Status<> X11InputSimulator::text(std::string_view utf8) { return keyboard_->type_text(utf8); }

Result<std::pair<int, int>> X11InputSimulator::pointer_position() { return keyboard_->pointer_position(); }

}  // namespace orvak::clipboard::core
