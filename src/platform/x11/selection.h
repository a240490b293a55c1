#pragma once
// What an X selection (CLIPBOARD, PRIMARY) holds: one entry per target the owner offers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::platform::x11 {

struct SelectionEntry {
  std::string target;  // the target name a reader asks for ("UTF8_STRING", "image/png", ...)
  std::string type;    // the property type the owner answers with
  int format = 8;      // 8, 16 or 32 bits per item
  // The items as Xlib hands them over: bytes for format 8, shorts for 16, longs for 32.
  std::string bytes;
};
using SelectionContents = std::vector<SelectionEntry>;

// The targets under which text is offered: UTF8_STRING, text/plain;charset=utf-8, TEXT, and
// STRING (Latin-1) when every character fits.
SelectionContents text_contents(std::string_view utf8);
// The first text among the contents (UTF8_STRING, text/plain;charset=utf-8, STRING), if any.
const SelectionEntry* find_text(const SelectionContents& contents);
const SelectionEntry* find_target(const SelectionContents& contents, std::string_view target);

}  // namespace orvak::platform::x11
