/*
 * Decodes UTF-8 into code points, answers questions about single characters and maps case through
 * ICU. decode_utf8_at is the one decoding step: decode_utf8 and split_white_space advance by the
 * length it reports, which is at least 1, so their loops always end. Positions stay byte offsets,
 * so results are cut from the original text instead of being encoded again. The character tests
 * and map_case answer ASCII input without calling ICU.
 */
#include "utils/unicode_text/unicode.h"

#include "utils/text.h"
#include "utils/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace orvak::utils::unicode_text {

// `offset` must be below text.size(), because U8_NEXT reads the first byte before it checks the
// end.
char32_t decode_utf8_at(std::string_view text, std::size_t offset, std::size_t& length) {
  auto s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(offset);
  int32_t n = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, i, n, c);
  length = static_cast<std::size_t>(i) - offset;
  // ICU may step over several bytes of a broken sequence, so the length is set back to 1: E2 82
  // before "a" gives U+FFFD twice and then "a".
  if (c < 0) {
    length = 1;
    return 0xFFFD;
  }
  return static_cast<char32_t>(c);
}

std::vector<Utf8Char> decode_utf8(std::string_view text) {
  std::vector<Utf8Char> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_utf8_at(text, pos, len);
    out.push_back({cp, pos, len});
    pos += len;
  }
  return out;
}

bool is_alphabetic(char32_t cp) {
  // Setting bit 0x20 folds "A".."Z" onto "a".."z": "Q" (0x51) becomes 0x71, while "@" (0x40)
  // becomes 0x60, just below "a".
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

namespace {

enum class CaseMap { lower, upper };

// ASCII text is mapped in a copy; other text goes through UTF-16, which ICU's string case
// functions need. When the conversion to UTF-16 or the mapping fails, the text comes back
// unchanged.
std::string map_case(std::string_view text, CaseMap mode) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (mode == CaseMap::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (mode == CaseMap::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  const auto src_len = static_cast<int32_t>(text.size());
  // Without a buffer ICU only measures and reports an overflow error. The status must be reset
  // before the real call, which would otherwise return at once.
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), src_len, 0xFFFD, nullptr, &status);
  std::u16string src(static_cast<std::size_t>(len16), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(src.data(), len16, &len16, text.data(), src_len, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Full mapping can lengthen text: U+0390 is one UTF-16 unit and upper-cases to three.
  std::u16string dst(src.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  auto fn = mode == CaseMap::lower ? u_strToLower : u_strToUpper;
  // The empty locale name selects the root locale, so the result does not depend on the computer's
  // language.
  int32_t n = fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, dst.data(), n, &status);
  out.resize(static_cast<std::size_t>(len8));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, dst.data(), n, &status);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, CaseMap::lower); }
std::string to_upper(std::string_view text) { return map_case(text, CaseMap::upper); }

std::string upper_of(char32_t cp) {
  std::string s;
  utf8::append(s, cp);
  return to_upper(s);
}

// Searches backwards past white space, so "Done.  " gives true; a closing quote or bracket after
// the full stop gives false.
bool ends_sentence(std::string_view before) {
  auto chars = decode_utf8(before);
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (utils::is_unicode_space(chars[i].cp)) continue;
    char32_t c = chars[i].cp;
    return c == '.' || c == '!' || c == '?' || c == U'\u2026';
  }
  return true;
}

// A digit also ends the search: "3 cats" comes back unchanged, not as nullopt. Leading marks are
// kept, so "- été" becomes "- Été".
std::optional<std::string> capitalise_first(std::string_view text) {
  for (const auto& c : decode_utf8(text)) {
    if (!is_alphanumeric(c.cp)) continue;
    std::string out(text.substr(0, c.offset));
    out.append(upper_of(c.cp));
    out.append(text.substr(c.offset + c.length));
    return out;
  }
  return std::nullopt;
}

// The pieces are views into `text`, which must outlive them. A word still open at the end of the
// text is added after the loop.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_utf8_at(text, pos, len);
    if (utils::is_unicode_space(cp)) {
      if (word_start != std::string_view::npos) out.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += len;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

}  // namespace orvak::utils::unicode_text
