#pragma once

namespace orvak::managers::audio {

// The target of this module's log records (log filter directives match it).
inline constexpr const char* kLogTarget = "tilvo_app_lib::managers::audio";

}  // namespace orvak::managers::audio
