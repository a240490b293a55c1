#include "overlay/overlay.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "overlay/log_target.h"
#include "overlay/placement.h"
#include "overlay/window_threads.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "utils/duration_text.h"

namespace orvak::overlay {
namespace {

constexpr auto kHideDelay = std::chrono::milliseconds(300);
// Long enough to read a short sentence.
constexpr auto kNoticeShown = std::chrono::milliseconds(5000);

using Clock = std::chrono::steady_clock;

std::mutex shown_mutex;
std::optional<OverlayShown> shown;  // guarded by shown_mutex

void set_shown(std::optional<OverlayShown> now) {
  std::lock_guard lock(shown_mutex);
  shown = std::move(now);
}

void hide_unless_reshown(shell::AppHandle& app, std::uint64_t session) {
  if (OVERLAY_SESSION.load() != session) {
    log::debug(kLogTarget, "Skipping stale overlay hide: a newer session is showing the overlay");
    return;
  }
  (void)app.window_op(kOverlayLabel, shell::WindowOp::hide);
}

void hide_recording_overlay_now(shell::AppHandle& app) {
  if (!app.has_window(kOverlayLabel)) return;
  const std::uint64_t session = OVERLAY_SESSION.load();
  set_shown(std::nullopt);
  app.emit("hide-overlay", "null");
  const bool started = start_window_thread([&app, session] {
    std::this_thread::sleep_for(kHideDelay);
    hide_unless_reshown(app, session);
  });
  // No thread for the delay: hiding at once is the closest to what was asked.
  if (!started) hide_unless_reshown(app, session);
}

}  // namespace

std::atomic<bool> OVERLAY_ENABLED{false};
std::atomic<bool> OVERLAY_STREAMING{false};
std::atomic<bool> OVERLAY_DRAG_PENDING{false};
std::atomic<std::uint64_t> OVERLAY_SESSION{0};

shell::WindowConfig overlay_window_config(settings::OverlayPosition position) {
  const auto [width, height] = overlay_pill_size("recording", position);
  shell::WindowConfig config;
  config.label = std::string(kOverlayLabel);
  config.page = std::string(kOverlayPage);
  config.title = "Recording";
  config.width = static_cast<int>(width);
  config.height = static_cast<int>(height);
  // Not resizable by the user (it has no frame), but GTK would give a fixed-size window its
  // content's natural size instead of the pill's.
  config.resizable = true;
  config.minimizable = false;
  config.maximizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.focus = false;
  config.focusable = false;
  config.layer_surface = true;
  config.data_dir = portable::webview_data_dir();
  return config;
}

void show_recording_overlay(shell::AppHandle& app, std::string_view state) {
  if (settings::get_settings(app).overlay_style == settings::OverlayStyle::none) return;
  app.run_on_main_thread([&app, state = std::string(state)] { show_recording_overlay_now(app, state); });
}

void show_recording_overlay_now(shell::AppHandle& app, std::string_view state) {
  const auto begin = Clock::now();
  const settings::OverlayPosition position = settings::get_settings(app).overlay_position;
  const auto [width, height] = overlay_pill_size(state, position);
  OVERLAY_STREAMING.store(state == "streaming");
  OVERLAY_DRAG_PENDING.exchange(false);
  if (!app.has_window(kOverlayLabel)) return;
  OVERLAY_SESSION.fetch_add(1);
  const auto bookkeeping = Clock::now() - begin;

  const auto place_begin = Clock::now();
  if (auto placed = place_overlay_on_cursor_monitor(app, width, height); !placed)
    log::error(kLogTarget, "Failed to place recording overlay: {}", placed.error());
  const auto place_time = Clock::now() - place_begin;

  const auto show_begin = Clock::now();
  (void)app.show_window_without_focus(kOverlayLabel);
  const auto show_time = Clock::now() - show_begin;
  raise_overlay_topmost(app);
  // Once more after the show: mapping may have put the window where the window system likes.
  if (auto placed = place_overlay_on_cursor_monitor(app, width, height); !placed)
    log::error(kLogTarget, "Failed to re-assert recording overlay position: {}", placed.error());

  if (log::enabled(kLogTarget, log::Level::debug))
    log::debug(kLogTarget, "overlay '{}': set_size={} pos_calc={} set_pos={} show={}", state,
               duration_text(bookkeeping), duration_text(std::chrono::nanoseconds(0)),
               duration_text(place_time), duration_text(show_time));
  {
    // As the page takes a show: a new recording waits for its microphone again, the later
    // states keep what the recording had.
    std::lock_guard lock(shown_mutex);
    const bool fresh = state == "recording" || state == "streaming";
    shown = OverlayShown{std::string(state), !fresh && shown && shown->ready};
  }
  app.emit("show-overlay", nlohmann::json(std::string(state)).dump());
}

void show_overlay_notice(shell::AppHandle& app, std::string_view notice) {
  if (settings::get_settings(app).overlay_style == settings::OverlayStyle::none) return;
  app.run_on_main_thread([&app, notice = std::string(notice)] {
    show_recording_overlay_now(app, notice);
    const std::uint64_t session = OVERLAY_SESSION.load();
    (void)start_window_thread([&app, session] {
      // At the end of the application the notice goes with it, at once.
      if (!window_thread_pause(kNoticeShown)) return;
      app.run_on_main_thread([&app, session] {
        if (OVERLAY_SESSION.load() == session) hide_recording_overlay_now(app);
      });
    });
  });
}

void raise_overlay_topmost(shell::AppHandle& app) { (void)app.raise_window_topmost(kOverlayLabel); }

void hide_recording_overlay(shell::AppHandle& app) {
  // Through the main thread, as the show goes: a show posted just before this hide (the
  // "transcribing" pill at the end of a short dictation) is then counted before the hide
  // remembers the session, so the hide is not taken for stale and the pill does not stay up.
  app.run_on_main_thread([&app] { hide_recording_overlay_now(app); });
}

void emit_recording_ready(shell::AppHandle& app) {
  {
    std::lock_guard lock(shown_mutex);
    if (shown) shown->ready = true;
  }
  (void)app.emit_to(kOverlayLabel, "recording-ready", "null");
}

std::optional<OverlayShown> overlay_shown() {
  std::lock_guard lock(shown_mutex);
  return shown;
}

std::string overlay_shown_json() {
  const auto now = overlay_shown();
  if (!now) return "null";
  return nlohmann::json{{"state", now->state}, {"ready", now->ready}}.dump();
}

void overlay_drag_start() { OVERLAY_DRAG_PENDING.exchange(true); }

void update_overlay_position(shell::AppHandle& app) {
  app.run_on_main_thread([&app] { reposition_recording_overlay(app); });
}

void reposition_recording_overlay(shell::AppHandle& app) {
  if (!app.has_window(kOverlayLabel)) return;
  OVERLAY_DRAG_PENDING.exchange(false);
  const settings::OverlayPosition position = settings::get_settings(app).overlay_position;
  const auto [width, height] = overlay_pill_size(OVERLAY_STREAMING.load() ? "streaming" : "recording", position);
  if (auto placed = place_overlay_on_cursor_monitor(app, width, height); !placed)
    log::error(kLogTarget, "Failed to update recording overlay position: {}", placed.error());
  app.emit("overlay-placement", nlohmann::json(std::string(position_name(position))).dump());
}

}  // namespace orvak::overlay
