/*
 * Splits a locale tag into lower-case subtags and decides from them: the first says whether the
 * tag is Chinese at all, the later ones which script it means.
 */
#include "tray_i18n/chinese_script_locale.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvak::tray_i18n {

std::optional<settings::ChineseScript> chinese_script_for_locale(std::string_view tag) {
  using settings::ChineseScript;
  // ASCII lower-casing gives the same answer as full Unicode lower-casing here: no non-ASCII
  // character lower-cases into the ASCII subtags compared below.
  std::string lower(tag);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  // These are views into `lower`, which must not change from here on.
  std::vector<std::string_view> subtags;
  std::string_view rest = lower;
  while (true) {
    auto dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  auto has = [&](std::string_view s) { return std::find(subtags.begin(), subtags.end(), s) != subtags.end(); };
  if (subtags.front() == "zh") {
    if (has("hant")) return ChineseScript::traditional;
    // An explicit script beats the region: zh-Hans-TW is simplified, while plain zh-TW is
    // traditional.
    if ((has("tw") || has("hk") || has("mo")) && !has("hans")) return ChineseScript::traditional;
    return ChineseScript::simplified;
  }
  // Cantonese leans the other way: yue alone gives traditional, and only hans changes that.
  if (subtags.front() == "yue") return has("hans") ? ChineseScript::simplified : ChineseScript::traditional;
  return std::nullopt;
}

}  // namespace orvak::tray_i18n
