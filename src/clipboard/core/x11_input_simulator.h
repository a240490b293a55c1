/*
 * Declares the X11 form of the input simulator, which owns one keyboard for its whole life. The
 * private constructor makes open() the way in, so a failed keyboard open yields an error and no
 * object.
 */
#pragma once
// The input simulator on the X server (XTest).

#include <memory>

#include "clipboard/core/input_simulator.h"
#include "platform/x11/keyboard.h"

namespace orvak::clipboard::core {

class X11InputSimulator final : public InputSimulator {
public:
  static Result<std::unique_ptr<X11InputSimulator>> open();
  Status<> key(Key key, Direction direction) override;
  Status<> text(std::string_view utf8) override;
  Result<std::pair<int, int>> pointer_position() override;

private:
  explicit X11InputSimulator(std::unique_ptr<platform::x11::Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  std::unique_ptr<platform::x11::Keyboard> keyboard_;
};

}  // namespace orvak::clipboard::core
