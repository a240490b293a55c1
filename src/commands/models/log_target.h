#pragma once

#include <string_view>

namespace orvak::commands::models {

// The target of this module's log records (log filter directives match it).
inline constexpr std::string_view kLogTarget = "tilvo_app_lib::commands::models";

}  // namespace orvak::commands::models
