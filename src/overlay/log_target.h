#pragma once

namespace orvak::overlay {

// The target of this module's log records (log filter directives match it).
inline constexpr const char* kLogTarget = "tilvo_app_lib::overlay";

}  // namespace orvak::overlay
