#pragma once

#include <string_view>

namespace orvak::clipboard::core {

// The target of this module's log records (log filter directives match it).
inline constexpr std::string_view kLogTarget = "tilvo_app_lib::input";

}  // namespace orvak::clipboard::core
