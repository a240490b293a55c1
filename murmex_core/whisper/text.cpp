#include "murmex_core/whisper/text.h"

namespace murmex_whisper {

size_t whole_utf8_prefix(std::string_view bytes) {
  // Look back over at most three continuation bytes for the lead byte of the last sequence.
  size_t n = bytes.size();
  size_t back = 0;
  while (back < n && back < 3 && (static_cast<unsigned char>(bytes[n - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == n) return n;  // only continuation bytes: nothing to wait for
  const auto lead = static_cast<unsigned char>(bytes[n - 1 - back]);
  size_t need = 1;
  if ((lead & 0xE0) == 0xC0) need = 2;
  else if ((lead & 0xF0) == 0xE0) need = 3;
  else if ((lead & 0xF8) == 0xF0) need = 4;
  else return n;  // ASCII or a stray byte: complete as it is
  return back + 1 < need ? n - 1 - back : n;
}

std::string_view trim_spaces(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

}  // namespace murmex_whisper
