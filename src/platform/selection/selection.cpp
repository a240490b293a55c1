#include "platform/selection/selection.h"

#include "utils/utf8.h"

namespace orvak::platform {

SelectionContents text_contents(std::string_view utf8_text) {
  std::string text(utf8_text);
  SelectionContents contents{
      {"UTF8_STRING", "UTF8_STRING", 8, text},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, text},
      {"TEXT", "UTF8_STRING", 8, text},
  };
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

}  // namespace orvak::platform
