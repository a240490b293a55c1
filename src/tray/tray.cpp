/*
 * Keeps the tray icon, menu and tooltip in step with the application. A sync takes a number,
 * collects a snapshot, loads its icon into the cache, stores the snapshot as pending and queues an
 * apply on the main thread. The apply compares the pending snapshot with what the host last
 * accepted and sends just the parts that differ. The lock in TrayState guards the shared fields
 * and is released before snapshots are collected, files are read or the host is called.
 */
#include "tray/tray.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "log/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/notetaker.h"
#include "resource_dir/resource_dir.h"
#include "settings/settings.h"
#include "tray/meetings.h"
#include "shell/app_handle.h"
#include "utils/env_flag.h"

namespace orvak::tray {
namespace {

constexpr const char* kTarget = "tilvo_app_lib::tray";

// Checks that the icon file is there and is a PNG image, so a broken file is reported at the
// sync and the shell is not handed it.
Result<TrayIconImage> load_icon(const std::optional<std::filesystem::path>& root, const std::string& name) {
  // A configured root takes the place of the normal resource lookup.
  auto path = root ? std::optional(*root / name) : resource_dir::resolve_resource(name);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec))
    return fail("resource path `" + (path ? path->string() : name) + "` does not exist");
  std::ifstream in(*path, std::ios::binary);
  char signature[8] = {};
  // A file shorter than the eight signature bytes fails the read and is refused as well.
  if (!in.read(signature, sizeof signature) || std::string_view(signature, 8) != "\x89PNG\r\n\x1a\n")
    return fail("`" + path->string() + "` is not a PNG image");
  return TrayIconImage{*path};
}

// Reads the file outside the lock, so a slow disk doesn't hold up other users of the state. Two
// threads may therefore load the same icon; emplace keeps the first. A failure is not cached, so
// the next sync with this icon tries again.
void ensure_icon_cached(TrayState& state, const std::string& name) {
  std::optional<std::filesystem::path> root;
  {
    auto lock = state.lock();
    if (state.icon_cache.contains(name)) return;
    root = state.resource_root;
  }
  auto image = load_icon(root, name);
  if (!image) {
    log::error(kTarget, "Failed to load tray icon '{}': {}", name, image.error());
    return;
  }
  auto lock = state.lock();
  state.icon_cache.emplace(name, std::move(*image));
}

std::optional<std::string> last_transcript_preview(shell::AppHandle& app) {
  auto history = app.try_state<TrayHistory>();
  if (!history) return std::nullopt;
  auto text = history->latest_text();
  // A failed lookup and a history without a transcript both mean no preview.
  if (!text || !*text) return std::nullopt;
  std::string preview = preview_text(**text, 32);
  // A transcript of nothing but white space collapses to an empty string and counts as none.
  if (preview.empty()) return std::nullopt;
  return preview;
}

void store_and_dispatch(shell::AppHandle& app, TrayState& state, TraySnapshot snapshot, std::uint64_t request) {
  {
    auto lock = state.lock();
    // Snapshots are collected without the lock and can finish out of order. If request 6 is
    // already stored when 5 arrives, 5 is dropped, so older data can't replace newer.
    if (request < state.latest_request) {
      log::trace(kTarget, "tray sync: request {} superseded by {}", request, state.latest_request);
      return;
    }
    state.latest_request = request;
    state.pending = std::move(snapshot);
    // The apply already queued will read the snapshot just stored, so a burst of syncs costs one
    // apply.
    if (state.apply_pending) {
      log::trace(kTarget, "tray sync: apply already pending");
      return;
    }
    state.apply_pending = true;
  }
  // The application handle lives as long as the process.
  app.run_on_main_thread([&app] { apply_tray_snapshot(app); });
}

// Without a new state the last requested icon state is kept, so a plain refresh during a recording
// still shows the recording icon.
void sync_with(shell::AppHandle& app, std::optional<TrayIconState> new_state) {
  auto state = app.try_state<TrayState>();
  if (!state) return;
  std::uint64_t request;
  TrayIconState icon_state;
  {
    auto lock = state->lock();
    if (new_state) state->icon_state = *new_state;
    // The number is taken before collecting, so a higher number means the data was read after that
    // request began.
    request = ++state->request_counter;
    icon_state = state->icon_state;
  }
  // Before the tray icon exists only the number and the icon state are kept.
  auto host = app.try_state<TrayHost>();
  if (!host || !host->has_icon()) return;
  TraySnapshot snapshot = collect_tray_snapshot(app, icon_state);
  // Must come before the dispatch: the apply looks in the cache and doesn't read files itself.
  ensure_icon_cached(*state, snapshot.icon_name);
  store_and_dispatch(app, *state, std::move(snapshot), request);
}

}  // namespace

// The light theme takes the files ending in "_dark". Idle leaves the switch and shares the final
// return, which also serves a value outside the enum.
const char* tray_icon_name(TrayIconState state, bool light_theme) {
  switch (state) {
    case TrayIconState::recording:
      return light_theme ? "resources/tray_recording_dark.png" : "resources/tray_recording.png";
    case TrayIconState::transcribing:
      return light_theme ? "resources/tray_transcribing_dark.png" : "resources/tray_transcribing.png";
    case TrayIconState::idle:
      break;
  }
  return light_theme ? "resources/tray_idle_dark.png" : "resources/tray_idle.png";
}

// Services that aren't registered leave their fields at the defaults, so a partly started
// application still gets a menu. The icon state is passed in, so the icon and the busy flag
// describe the same moment.
TraySnapshot collect_tray_snapshot(shell::AppHandle& app, TrayIconState icon_state) {
  settings::AppSettings settings = settings::get_settings(app);
  auto host = app.try_state<TrayHost>();
  const bool light = host && host->system_uses_light_theme();
  TraySnapshot snapshot;
  snapshot.icon_name = tray_icon_name(icon_state, light);
  TrayMenuState& menu = snapshot.menu;
  if (auto transcription = app.try_state<managers::transcription::TranscriptionManager>())
    menu.model_loaded = transcription->is_model_loaded();
  if (auto models = app.try_state<managers::model::ModelManager>()) {
    for (const auto& model : models->get_available_models())
      if (model.is_downloaded) menu.models.push_back({model.id, model.name});
    // Names compare byte by byte, so "Z" sorts before "a"; models with equal names keep the
    // manager's order.
    std::stable_sort(menu.models.begin(), menu.models.end(),
                     [](const TrayModelEntry& a, const TrayModelEntry& b) { return a.name < b.name; });
  }
  if (auto notetaker = app.try_state<notetaker::Notetaker>()) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    menu.upcoming_meetings = tray_meetings(notetaker->calendar_events(), now);
    // A failing list leaves the notes out; the tray is no place to report it.
    if (auto notes = notetaker->store().list_meetings(std::nullopt))
      for (std::size_t i = 0; i < notes->size() && i < 8; ++i) menu.recent_notes.push_back({(*notes)[i].id, (*notes)[i].title});
    menu.notetaker_recording = notetaker->is_recording();
  }
  menu.last_transcript_preview = last_transcript_preview(app);
  // Transcribing counts as busy too, so cancel stays on offer after the recording has ended.
  menu.busy = icon_state != TrayIconState::idle;
  menu.selected_model = settings.selected_model;
  menu.app_language = settings.app_language;
  menu.update_checks_enabled = settings.update_checks_enabled;
  return snapshot;
}

void sync_tray(shell::AppHandle& app) { sync_with(app, std::nullopt); }

void request_tray_sync(shell::AppHandle& app, TrayIconState state) { sync_with(app, state); }

void apply_tray_snapshot(shell::AppHandle& app) {
  auto state = app.try_state<TrayState>();
  auto host = app.try_state<TrayHost>();
  if (!state || !host || !host->has_icon()) return;
  const auto started = std::chrono::steady_clock::now();
  TraySnapshot copy;
  bool icon_changed, menu_changed;
  std::optional<TrayIconImage> image;
  {
    auto lock = state->lock();
    // Cleared under the same lock that reads the pending snapshot. A sync that stores one after
    // this point queues a new apply; clearing the flag at the end instead would strand a snapshot
    // stored during the host calls.
    state->apply_pending = false;
    if (!state->pending) return;
    copy = *state->pending;
    // On the first apply, or after the host refused a part, the applied value still differs, so
    // that part is sent.
    icon_changed = state->applied_icon != copy.icon_name;
    menu_changed = state->applied_menu != copy.menu;
    if (!icon_changed && !menu_changed) {
      log::trace(kTarget, "tray apply: nothing changed");
      return;
    }
    if (icon_changed)
      if (auto hit = state->icon_cache.find(copy.icon_name); hit != state->icon_cache.end()) image = hit->second;
  }
  bool icon_set = false, menu_set = false;
  if (icon_changed) {
    if (!image) {
      log::error(kTarget, "Tray icon '{}' is not loaded", copy.icon_name);
    } else if (auto set = host->set_tray_icon(image->file); !set) {
      log::error(kTarget, "Failed to update tray icon '{}': {}", copy.icon_name, set.error());
    } else {
      icon_set = true;
    }
  }
  if (menu_changed) {
    TrayMenu menu = build_tray_menu(copy.menu, utils::updater_disabled_by_env());
    if (auto set = host->set_tray_menu(menu.elements); !set) {
      log::error(kTarget, "Failed to set tray menu: {}", set.error());
    } else {
      menu_set = true;
      if (auto tip = host->set_tray_tooltip(menu.tooltip); !tip)
        log::error(kTarget, "Failed to set tray tooltip: {}", tip.error());
    }
  }
  {
    auto lock = state->lock();
    // Records just what the host accepted. A refused icon or menu keeps its old applied value, and
    // the next apply tries it again.
    if (icon_set) state->applied_icon = copy.icon_name;
    if (menu_set) state->applied_menu = copy.menu;
  }
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  log::debug(kTarget, "tray apply: icon={} menu={} busy={} took={:.3f}ms", icon_changed ? copy.icon_name : "unchanged",
             menu_changed ? "rebuilt" : "unchanged", copy.menu.busy, took.count());
}

// The new visibility is stored after the host has accepted it, so a failure leaves the previous
// value for tray_leads_back.
void set_tray_visible(shell::AppHandle& app, bool visible) {
  auto host = app.try_state<TrayHost>();
  Status<> set = host ? host->set_tray_visible(visible) : fail("there is no tray icon");
  if (!set) {
    log::error(kTarget, "Failed to set tray visibility: {}", set.error());
    return;
  }
  if (auto state = app.try_state<TrayState>()) {
    auto lock = state->lock();
    state->visible = visible;
  }
  log::info(kTarget, "Tray visibility set to: {}", visible);
}

bool tray_host_present(shell::AppHandle& app) {
  auto host = app.try_state<TrayHost>();
  return host && host->host_present();
}

// Tells whether the user can get back to the application through the tray: it must not be hidden,
// and a host must be there to show it. The lock is released before the host is asked.
bool tray_leads_back(shell::AppHandle& app) {
  if (auto state = app.try_state<TrayState>()) {
    auto lock = state->lock();
    if (!state->visible) return false;
  }
  return tray_host_present(app);
}

}  // namespace orvak::tray
