#pragma once
// Docking of the windows the user drags: the recording overlay snaps to the nearest edge of
// its monitor's work area once a drag has settled and remembers that edge and its offset; the
// live-notes panel's geometry is saved once its moves and resizes settle. Settling is noticed
// by one short polling thread per window that watches the time of the latest move.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "settings/enums.h"
#include "shell/window.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::edge_dock {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr auto kSettlePoll = std::chrono::milliseconds(120);
inline constexpr auto kSettleQuiet = std::chrono::milliseconds(300);

// One window's latest move. Empty: no settle thread runs for the window; filled: one runs and
// the instant is the latest move it waits to age.
struct LastMoveSlot {
  std::mutex mutex;
  std::optional<Instant> last;
};
using SharedSlot = std::shared_ptr<LastMoveSlot>;

// The process-wide slots of the overlay and of the panel, created on first use.
SharedSlot overlay_last_move();
SharedSlot panel_last_move();

// Stores `now` as the latest move; true when the slot was empty, so that a settle thread has to
// start (a running one sees the newer instant).
bool record_move(LastMoveSlot& slot, Instant now);
// The settle loop: sleeps one poll at a time until the latest move is `kSettleQuiet` old, then
// empties the slot and answers true; false when it finds the slot emptied by someone else.
bool wait_until_settled(LastMoveSlot& slot);
// Records a move and, when it is the first of a cycle, starts the settle thread that runs
// `action` once the moves stopped. True when it started a thread.
bool note_move(const SharedSlot& slot, std::function<void()> action);

// Where a dropped overlay docks: the edge and the offset along it that keep its centre where
// it was released, as far as the edge's free length allows.
struct Dock {
  settings::OverlayPosition edge = settings::OverlayPosition::bottom;
  double offset = 0.5;
};
// `window` is the overlay's outer rectangle and `monitor` its monitor (work area and scale),
// physical pixels; `streaming` picks the large pill; `text_scale` the desktop's text size.
Dock dock_target(const shell::MonitorInfo& monitor, shell::WindowRect window, bool streaming, double text_scale);

// What the notetaker offers the panel: the file that remembers its geometry and the save of
// the panel's current geometry into it. Registered with the shell by the notetaker; without it
// the panel opens at its default place and nothing is saved.
struct PanelWindowFile {
  std::function<std::optional<std::filesystem::path>()> path;
  std::function<void()> remember;
};

// The overlay's window listener (core start-up installs it): a move while a drag is pending
// docks the overlay once the drag settles.
shell::WindowListener overlay_edge_dock_handler(shell::AppHandle& app);
// The panel's window listener (the panel's creation installs it): moves and resizes save the
// geometry once they settle; a close request saves at once and hides the panel instead.
shell::WindowListener panel_edge_dock_handler(shell::AppHandle& app);

// Main thread: snaps the overlay to the edge nearest to where it was dropped, stores the edge
// and offset in the settings, places the pill there and emits "overlay-placement". Nothing
// when no drag is pending any more (a show, re-placement or earlier dock took it over).
void dock_recording_overlay(shell::AppHandle& app);

}  // namespace orvak::edge_dock
