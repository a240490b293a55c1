#include "managers/transcription/text_language.h"

#include <cld2/public/compact_lang_det.h>

#include <algorithm>

namespace orvak::managers::transcription {

namespace {

// "zh-Hant" and "zh" are one language for us: keep the first piece, lower-cased.
std::string primary_code(std::string_view code) {
  std::string first(code.substr(0, code.find_first_of("-_")));
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return first;
}

constexpr int kReliablePercent = 90;

}  // namespace

std::optional<std::string> identify_text_language(std::string_view text, const std::vector<std::string>& candidates) {
  std::vector<std::string> known;
  for (const auto& c : candidates) {
    std::string code = primary_code(c);
    if (CLD2::GetLanguageFromName(code.c_str()) != CLD2::UNKNOWN_LANGUAGE) known.push_back(code);
  }
  if (!candidates.empty() && known.empty()) return std::nullopt;

  CLD2::Language top3[3];
  int percent3[3];
  int text_bytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, top3, percent3, &text_bytes,
                              &reliable);
  if (!reliable) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (top3[i] == CLD2::UNKNOWN_LANGUAGE) continue;
    std::string code = primary_code(CLD2::LanguageCode(top3[i]));
    if (code.size() != 2) continue;
    if (!known.empty() && std::find(known.begin(), known.end(), code) == known.end()) continue;
    // The leader is what the identifier rated reliable; a runner-up counts only with a clear share.
    if (i > 0 && percent3[i] < kReliablePercent) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

}  // namespace orvak::managers::transcription
