#pragma once
// Synthetic key events through the compositor's virtual-keyboard protocol (wlroots
// compositors, KWin), on a connection of the keyboard's own. The keyboard brings its own
// keymap, so any character can be typed: keysyms a text needs and the keymap lacks are put on
// spare keycodes and the compositor gets the new keymap before the keys.

#include <memory>
#include <string_view>

#include "platform/x11/key_table.h"
#include "platform/x11/keyboard.h"
#include "utils/result.h"

namespace orvak::platform::wayland {

// The text for a compositor without the protocol (GNOME's, for one).
inline constexpr const char* kNoVirtualKeyboard =
    "this Wayland desktop does not let programs type (its compositor lacks the virtual-keyboard protocol)";

class VirtualKeyboard {
public:
  // Fails with a readable text when there is no compositor or it lacks the protocol.
  static Result<std::unique_ptr<VirtualKeyboard>> open();
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Sends one key (press, release or both) by keysym. Holding a modifier key holds its modifier.
  Status<> send_key(x11::Keysym keysym, x11::KeyDirection direction);
  // Types UTF-8 text character by character; fails on invalid UTF-8 or a NUL. Line feeds
  // become Return, tabs Tab.
  Status<> type_text(std::string_view utf8);

private:
  struct Impl;
  explicit VirtualKeyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::wayland
