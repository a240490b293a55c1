#pragma once

namespace orvak::audio_toolkit::audio {

// The target of this module's log records (log filter directives match it).
inline constexpr const char* kLogTarget = "tilvo_app_lib::audio_toolkit::audio::recorder";

}  // namespace orvak::audio_toolkit::audio
