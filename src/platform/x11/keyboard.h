#pragma once
// Synthetic key events through XTest on a connection of the keyboard's own. Characters that
// have no key on the current layout are typed through a spare keycode that is mapped for the
// moment of typing and then put back to its empty state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/x11/key_table.h"
#include "utils/result.h"

namespace orvak::platform::x11 {

enum class KeyDirection { Press, Release, Click };

class Keyboard {
public:
  // Fails with a readable text when the display or the XTest extension is unavailable.
  static Result<std::unique_ptr<Keyboard>> open();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Sends one key (press, release or both) by keysym; fails when no key can carry it.
  Status<> send_key(Keysym keysym, KeyDirection direction);
  // Types UTF-8 text character by character; fails on invalid UTF-8, a NUL or a refused
  // event. Line feeds become Return, tabs Tab.
  Status<> type_text(std::string_view utf8);
  // The pointer's position on the root window of its screen, in pixels.
  Result<std::pair<int, int>> pointer_position();

private:
  struct Impl;
  explicit Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::x11
