#include "platform/x11/key_table.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

namespace orvak::platform::x11 {
namespace {

// X keeps Unicode characters without a legacy keysym in this range.
constexpr Keysym kUnicodeKeysymBase = 0x01000000;

}  // namespace

Keysym keysym_for_named_key(NamedKey key) {
  switch (key) {
    case NamedKey::Control: return XK_Control_L;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::Alt: return XK_Alt_L;
    case NamedKey::Meta: return XK_Super_L;
    case NamedKey::Return: return XK_Return;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Space: return XK_space;
    case NamedKey::Backspace: return XK_BackSpace;
  }
  return XK_VoidSymbol;
}

std::optional<Keysym> keysym_for_virtual_key(std::uint16_t vk) {
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    default: return std::nullopt;
  }
}

Keysym keysym_for_codepoint(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<Keysym>(cp);
  return kUnicodeKeysymBase + static_cast<Keysym>(cp);
}

std::optional<char32_t> codepoint_for_keysym(Keysym keysym) {
  if (keysym == XK_Return || keysym == XK_KP_Enter) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  if (keysym > kUnicodeKeysymBase && keysym <= kUnicodeKeysymBase + 0x10FFFF)
    return static_cast<char32_t>(keysym - kUnicodeKeysymBase);
  return std::nullopt;
}

}  // namespace orvak::platform::x11
