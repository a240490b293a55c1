#pragma once

#include <string_view>

namespace orvak::llm_client {

// The target of this module's log records (log filter directives match it).
inline constexpr std::string_view kLogTarget = "tilvo_app_lib::llm_client";

}  // namespace orvak::llm_client
