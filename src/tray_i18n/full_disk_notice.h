#pragma once
// The text of the dialog shown when the desktop starts on a full disk, in the interface
// language (the same languages and the same choice of language as the tray menu).

#include <optional>
#include <string>
#include <string_view>

namespace orvak::tray_i18n {

std::string full_disk_notice_for_locale(std::optional<std::string_view> tag);

// The question a quit asks while changed settings cannot be written and would be lost.
std::string unsaved_settings_quit_question_for_locale(std::optional<std::string_view> tag);

}  // namespace orvak::tray_i18n
