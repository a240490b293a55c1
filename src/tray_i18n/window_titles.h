#pragma once
// Titles the back end gives its own windows, in the interface language (the window manager
// shows them in the taskbar and the window list).

#include <optional>
#include <string>
#include <string_view>

namespace orvak::tray_i18n {

// The live-notes panel's title for a locale tag, resolved as the tray resolves it; English
// ("Live notes") for an absent or unknown tag. The same text as the panel's heading in the
// interface catalogue. Any thread.
std::string live_notes_title_for_locale(std::optional<std::string_view> tag);

}  // namespace orvak::tray_i18n
