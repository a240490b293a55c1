/*
 * Trims, joins, lower-cases and quotes text for messages and JSON output. The trimming and
 * debug-quoting functions decode UTF-8 through utf8::decode_at, where a length of 0 marks a bad
 * byte, while lower-casing and JSON quoting work byte by byte and leave non-ASCII bytes alone. The
 * trimming functions return views into the caller's text, so that text must outlive them; the
 * quoting functions append to a string the caller supplies.
 */
#include "utils/text.h"

#include <cstdint>
#include <cstdio>

#include "utils/utf8.h"

namespace orvak::utils {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 for a bad byte (consumes 1).
std::int32_t decode_utf8(std::string_view s, std::size_t& i) {
  char32_t cp;
  std::size_t n = utf8::decode_at(s, i, cp);
  i += n == 0 ? 1 : n;
  return n == 0 ? -1 : static_cast<std::int32_t>(cp);
}

// Decides what debug quoting may show as it is. Refused are controls, and marks that would be
// invisible or would break or reorder the line.
bool printable(std::int32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;                        // C1 controls
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F)) return false;  // invisible format marks
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return true;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace_end(std::string_view s) {
  // Find the start of the last code point by skipping continuation bytes.
  while (!s.empty()) {
    // Steps back over at most three continuation bytes, the most a UTF-8 character can have.
    std::size_t begin = s.size() - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && s.size() - begin < 4) --begin;
    char32_t cp = 0;
    std::size_t n = utf8::decode_at(s, begin, cp);
    // The decoded character must fill the tail exactly, so a broken sequence at the end stops the
    // trimming and stays. For "a" followed by C2 A0, the two bytes decode to U+00A0 and are
    // removed.
    if (n != s.size() - begin || !is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  char32_t cp = 0;
  while (!s.empty()) {
    std::size_t n = utf8::decode_at(s, 0, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  return trim_unicode_whitespace_end(s);
}

// Empty parts keep their separators: a, an empty part and b joined by a comma give "a,,b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Plain range checks keep the result independent of the locale and leave UTF-8 bytes unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Remembered because decoding moves i on; a printable character is later copied from its
    // original bytes.
    std::size_t start = i;
    std::int32_t cp = decode_utf8(text, i);
    switch (cp) {
      // `continue` belongs to the while loop, so these cases skip the general handling below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0) {
      // One mark for each bad byte. A real U+FFFD in the text is printable and copied unescaped,
      // so the two can be told apart.
      out += "\\u{fffd}";
    } else if (!printable(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

void append_json_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and would pass
    // the control test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The order of `names` is kept, so the caller decides how the message reads.
std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  // Appended piece by piece: "`" + std::string(n) had GCC 12 at -O3 warn of an overlapping copy.
  auto quoted = [](std::string_view n) {
    std::string q;
    q.reserve(n.size() + 2);
    q += '`';
    q += n;
    q += '`';
    return q;
  };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace orvak::utils
