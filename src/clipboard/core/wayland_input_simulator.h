#pragma once
// The input simulator on a Wayland compositor (its virtual-keyboard protocol).

#include <memory>

#include "clipboard/core/input_simulator.h"
#include "platform/wayland/virtual_keyboard.h"

namespace orvak::clipboard::core {

class WaylandInputSimulator final : public InputSimulator {
public:
  static Result<std::unique_ptr<WaylandInputSimulator>> open();
  Status<> key(Key key, Direction direction) override;
  Status<> text(std::string_view utf8) override;
  // A Wayland client is not told where the pointer is: the default refusal stands.

private:
  explicit WaylandInputSimulator(std::unique_ptr<platform::wayland::VirtualKeyboard> keyboard)
      : keyboard_(std::move(keyboard)) {}
  std::unique_ptr<platform::wayland::VirtualKeyboard> keyboard_;
};

}  // namespace orvak::clipboard::core
