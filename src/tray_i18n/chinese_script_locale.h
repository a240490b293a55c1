#pragma once
// Which Chinese script a locale tag implies (zh-TW, zh_Hant, yue-HK, ...); none for tags that
// are not Chinese.

#include <optional>
#include <string_view>

#include "settings/enums.h"

namespace orvak::tray_i18n {

std::optional<settings::ChineseScript> chinese_script_for_locale(std::string_view tag);

}  // namespace orvak::tray_i18n
