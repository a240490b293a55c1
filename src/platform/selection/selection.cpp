/*
 * Builds the entries a text selection offers and picks the right one for a reader, whichever names
 * that reader uses. The lookups return pointers into the given contents, so these must outlive the
 * result and stay unchanged.
 */
#include "platform/selection/selection.h"

#include <algorithm>

#include "utils/utf8.h"

namespace orvak::platform {

SelectionContents text_contents(std::string_view utf8_text) {
  std::string text(utf8_text);
  SelectionContents contents{
      {"UTF8_STRING", "UTF8_STRING", 8, text},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, text},
      {"TEXT", "UTF8_STRING", 8, text},
  };
  // STRING is added only when each code point fits one Latin-1 byte: U+00E9 becomes the byte E9,
  // while U+20AC is above 0xFF and drops the whole entry rather than losing a character.
  if (auto cps = orvak::utils::utf8::decode(utf8_text)) {
    std::string latin1;
    bool fits = true;
    for (char32_t cp : *cps) {
      if (cp > 0xFF) { fits = false; break; }
      latin1 += static_cast<char>(cp);
    }
    if (fits) contents.push_back({"STRING", "STRING", 8, latin1});
  }
  return contents;
}

const SelectionEntry* find_target(const SelectionContents& contents, std::string_view target) {
  for (const auto& entry : contents)
    if (entry.target == target) return &entry;
  return nullptr;
}

const SelectionEntry* find_text(const SelectionContents& contents) {
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
    if (const auto* entry = find_target(contents, target)) return entry;
  return nullptr;
}

const SelectionEntry* mime_entry(const SelectionContents& contents, std::string_view type) {
  if (const auto* entry = find_target(contents, type)) return entry;
  // Must agree with mime_types(), which lists "text/plain" for contents where find_text() finds an
  // entry.
  if (type == "text/plain") return find_text(contents);
  return nullptr;
}

std::vector<std::string> mime_types(const SelectionContents& contents) {
  std::vector<std::string> types;
  for (const auto& entry : contents)
    if (std::find(types.begin(), types.end(), entry.target) == types.end()) types.push_back(entry.target);
  if (find_text(contents) && std::find(types.begin(), types.end(), "text/plain") == types.end())
    types.push_back("text/plain");
  return types;
}

std::vector<std::string> preferred_text_type(const std::vector<std::string>& offered) {
  for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"})
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) return {type};
  return {};
}

std::string entry_text(const SelectionEntry& entry) {
  if (entry.target != "STRING") return entry.bytes;
  std::string utf8;
  // A Latin-1 byte is its own code point, so two UTF-8 bytes are enough: E9 gives C0 | 3 = C3 and
  // 80 | 29 = A9. The unsigned type keeps the shift from dragging in a sign.
  for (unsigned char c : entry.bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

}  // namespace orvak::platform
