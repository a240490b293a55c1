#pragma once
// The recording overlay: the small always-on-top window "recording_overlay" that shows a
// dictation's progress. Core start-up creates it hidden (none when there is no monitor).

#include <atomic>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::overlay {

inline constexpr std::string_view kOverlayLabel = "recording_overlay";

// True while the overlay_style setting is not none; written by start-up and the overlay-style
// command, read by the microphone meter and the readiness event (nothing is sent to the
// overlay while it is off).
extern std::atomic<bool> OVERLAY_ENABLED;

// Both may be called from any thread and return at once; the window work runs on the shell's
// main thread, in the order of the calls. Show does nothing when overlay_style is none; a
// window operation that fails is logged.
void show_recording_overlay(shell::AppHandle& app, std::string_view state);
void hide_recording_overlay(shell::AppHandle& app);

}  // namespace orvak::overlay
