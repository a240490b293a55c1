/*
 * Decodes UTF-8 strictly, one code point at a time, and builds validation, lossy conversion and
 * white-space trimming on that one decoder. A decoded length of 0 marks a bad sequence, and each
 * caller decides what that means: fail, replace it, or stop trimming.
 */
#include "vocalith/decode/unicode_text.h"

namespace vocalith {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Sets `out` only on success, so callers must test the length before using it. An index at or past
// the end also gives 0.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i >= s.size()) return 0;
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they are left out. The narrowed
  // second-byte ranges below likewise exclude overlong forms and values above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    // For E2 96 81, cp goes from 0x2 to 0x96 to 0x2581.
    cp = (cp << 6) | (d & 0x3F);
  }
  out = cp;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  char32_t c;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode_utf8_at(s, i, c);
    if (!n) return false;
    i += n;
  }
  return true;
}

namespace {

// Length of the longest prefix at s[i] that could start a valid sequence (at least 1): the
// bytes one replacement character stands for.
size_t invalid_run(std::string_view s, size_t i) {
  // These ranges must match those of decode_utf8_at. In E2 96 41 the first two bytes form a valid
  // start, so the run is 2: one replacement character is written and "A" is kept.
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
  if (len == 1) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
  }
  return k;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t c;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = decode_utf8_at(bytes, i, c);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

bool starts_with_unicode_space(std::string_view s) {
  char32_t c;
  return decode_utf8_at(s, 0, c) && is_unicode_space(c);
}

std::string_view trim_unicode_space_end(std::string_view s) {
  while (!s.empty()) {
    // Walks back over at most three continuation bytes to find where the last character starts.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    char32_t c;
    size_t n = decode_utf8_at(s, start, c);
    // The sequence must end exactly at the end of the text. A failed decode gives 0, which never
    // equals the remaining length, so c is not read unset.
    if (n != s.size() - start || !is_unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view trim_unicode_space(std::string_view s) {
  char32_t c;
  while (!s.empty()) {
    size_t n = decode_utf8_at(s, 0, c);
    if (!n || !is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  return trim_unicode_space_end(s);
}

}  // namespace vocalith
