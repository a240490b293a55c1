#pragma once
// Lossy UTF-8 conversion (invalid sequences become U+FFFD); utils/text.h checks validity.

#include <string>
#include <string_view>

namespace orvak::utf8 {

// Length of the valid sequence at s[i], or 0 when the bytes there are not valid UTF-8.
inline size_t sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skip the continuation bytes of the broken sequence as one replacement.
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 &&
             sequence_length(s, i) == 0)
        ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A borrowed C text copied as UTF-8; null gives the empty text.
inline std::string from_c(const char* p) { return p ? lossy(p) : std::string(); }

}  // namespace orvak::utf8
