#pragma once

namespace orvak::app {

// The target of this module's log records (log filter directives match it).
inline constexpr const char* kLogTarget = "tilvo_app_lib";

}  // namespace orvak::app
