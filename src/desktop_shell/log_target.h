#pragma once

namespace orvak::desktop_shell {

// The target of this module's log records (log filter directives match it).
inline constexpr const char* kLogTarget = "tilvo_app_lib::shell";

}  // namespace orvak::desktop_shell
