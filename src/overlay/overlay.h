#pragma once
// The recording overlay: the small always-on-top window "recording_overlay" that shows a
// dictation's progress as a pill on a screen edge. Core start-up creates it hidden (none when
// there is no monitor; every operation here then does nothing at all, events included).
// Where the pill goes: overlay/placement.h; snapping it to an edge after a drag: edge_dock.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"
#include "shell/window.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::overlay {

inline constexpr std::string_view kOverlayLabel = "recording_overlay";
inline constexpr std::string_view kOverlayPage = "src/overlay/index.html";

// True while the overlay_style setting is not none; written by start-up and the overlay-style
// command, read by the microphone meter and the readiness event (nothing is sent to the
// overlay while it is off).
extern std::atomic<bool> OVERLAY_ENABLED;
// The latest show was in state "streaming": re-placement and docking use the large pill.
extern std::atomic<bool> OVERLAY_STREAMING;
// The user grabbed the pill: the next window moves may dock it. Every show, re-placement and
// dock clears it before moving the window, so the program's own moves never dock.
extern std::atomic<bool> OVERLAY_DRAG_PENDING;
// Shows that reached the window; a delayed hide acts only when no show came after it.
extern std::atomic<std::uint64_t> OVERLAY_SESSION;

// The hidden overlay window that core start-up builds: the non-streaming pill for the stored
// edge, borderless, transparent, above the others, never taking the focus.
shell::WindowConfig overlay_window_config(settings::OverlayPosition position);

// Shows the overlay in `state` ("recording", "streaming", "transcribing", "processing") on the
// monitor under the pointer and tells the page ("show-overlay"). Any thread: the work runs on
// the main thread. Nothing at all happens while overlay_style is none.
void show_recording_overlay(shell::AppHandle& app, std::string_view state);
// The main-thread body of the show.
void show_recording_overlay_now(shell::AppHandle& app, std::string_view state);

// Main thread: puts the overlay at the top of the always-on-top band without activating it
// (keep-above and a raise; the window never takes the focus when shown).
void raise_overlay_topmost(shell::AppHandle& app);

// Tells the page ("hide-overlay") and hides the window 300 ms later, unless a show came in
// between. Any thread; returns at once. The work runs on the main thread, after any show
// requested before it.
void hide_recording_overlay(shell::AppHandle& app);

// Shows `notice` (one of kOverlayNotices, overlay/placement.h) in the overlay for a few
// seconds ("disk_full": the disk is full, the recording could not be saved; "audio_lost": part
// of the audio was lost on the way; "nothing_recognized": the dictation gave no text, so
// nothing was pasted; "transcription_failed": the engine failed, the recording is in the
// history; "focus_moved": the focus left the dictation's window, so its text was copied, not
// typed; "ai_*": the AI clean-up failed for that reason, so the transcript was used), then
// hides it unless a dictation showed the overlay again meanwhile. Any thread; nothing while
// overlay_style is none.
void show_overlay_notice(shell::AppHandle& app, std::string_view notice);

// "recording-ready" to the overlay's page only. Main thread (the readiness watcher posts it).
void emit_recording_ready(shell::AppHandle& app);

// What the pill shows now: the state of the latest show, and whether the microphone has
// delivered since (its "recording-ready"); none once the pill was told to hide. A page that
// loads late or again takes it up from here (the command `overlay_state`).
struct OverlayShown {
  std::string state;
  bool ready = false;
};
std::optional<OverlayShown> overlay_shown();
// Its JSON form for the command: {"state": text, "ready": flag}, or null.
std::string overlay_shown_json();

// Handler of the command `overlay_drag_start` (no arguments, answers null, synchronous): the
// pill was pressed, so the next moves are the user's drag.
void overlay_drag_start();

// Re-places the overlay after a change of its position or style setting, or of the notetaker
// widget: `reposition_recording_overlay` on the main thread. Any thread.
void update_overlay_position(shell::AppHandle& app);
// The main-thread body: places the pill for the stored edge (visible or not, never showing or
// activating it) and emits "overlay-placement" with the edge's name.
void reposition_recording_overlay(shell::AppHandle& app);

}  // namespace orvak::overlay
