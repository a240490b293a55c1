// The live-notes panel's remembered geometry and its commands, and the corner popup.

#include <atomic>

#include <nlohmann/json.hpp>

#include "edge_dock/edge_dock.h"
#include "floating/floating.h"
#include "log/log.h"
#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "shell/app_handle.h"
#include "utils/atomic_file.h"

namespace orvak::notetaker::windows {
namespace {

constexpr std::string_view kPanelLabel = floating::kPanelLabel;
constexpr double kPopupInset = 16;

// Converts by number, so both enums must give the same edge the same value; reordering either one
// would open the panel against the wrong edge.
overlay::WidgetEdge edge_of(settings::WidgetPosition p) { return static_cast<overlay::WidgetEdge>(p); }

}  // namespace

// ---- panel ----

std::optional<std::filesystem::path> panel_window_path(shell::AppHandle& app) {
  auto notetaker = app.try_state<Notetaker>();
  if (!notetaker) return std::nullopt;
  return notetaker->data_dir() / kPanelFileName;
}

std::string panel_frame_json(double x, double y, double w, double h) {
  // nlohmann writes the shortest form that reads back the same and keeps ".0" on integers.
  nlohmann::ordered_json frame{{"x", x}, {"y", y}, {"w", w}, {"h", h}};
  return frame.dump();
}

void remember_panel_window(shell::AppHandle& app, WindowPort& port) {
  if (!port.exists(kPanelLabel)) return;
  auto path = panel_window_path(app);
  if (!path) return;
  auto scale = port.scale(kPanelLabel);
  auto outer = port.outer_rect(kPanelLabel);
  auto inner = port.inner_size(kPanelLabel);
  // One missing reading abandons the whole write, so the geometry stored earlier stays as it was
  // instead of being replaced by a partial frame.
  if (!scale || !outer || !inner) return;
  // Readings are physical pixels and the file holds logical ones: at scale 1.5 an outer x of 300
  // is stored as 200. The division relies on the port never answering a scale of zero.
  const double s = *scale;
  const std::string text = panel_frame_json(outer->x / s, outer->y / s, inner->first / s, inner->second / s);
  utils::AtomicWriteOptions options;
  // Readable and writable by the owning user only.
  options.file_mode = 0600;
  if (auto written = utils::write_file_atomically(*path, text, options); !written)
    log::warn(kLogTarget, "Notetaker: could not remember the live notes window: {}", written.error().text());
}

void hide_live_panel(WindowPort& port) { port.hide(kPanelLabel); }

Status<> notetaker_show_panel(Notetaker& notetaker) {
  floating::open_live_notes_panel(notetaker.app(), edge_of(notetaker.settings().widget_position), notetaker.app_language());
  return done;
}

Status<> notetaker_hide_panel(Notetaker& notetaker) {
  // The temporary shared pointer lives until the end of this statement, which covers the whole
  // call.
  hide_live_panel(*window_port(notetaker.app()));
  return done;
}

Status<> notetaker_toggle_panel(Notetaker& notetaker) {
  const auto position = notetaker.settings().widget_position;
  auto port = window_port(notetaker.app());
  if (port->exists(kPanelLabel)) {
    // Only a confirmed visible panel is hidden. A missing window, a hidden one or a failed query
    // all fall through to opening it.
    auto visible = port->visible(kPanelLabel);
    if (visible && *visible) {
      hide_live_panel(*port);
      return done;
    }
  }
  floating::open_live_notes_panel(notetaker.app(), edge_of(position), notetaker.app_language());
  return done;
}

Status<> notetaker_widget_expand(Notetaker& notetaker, bool expanded) {
  notetaker.set_widget_expanded(expanded);
  return done;
}

// ---- popup ----

std::pair<double, double> popup_origin(const overlay::LogicalRect& a) {
  // On an area at 0,0 of 1920 x 1040 this gives 1920 - 420 - 16 = 1484 and 1040 - 64 - 16 = 960.
  return {a.x + a.width - kPopupWidth - kPopupInset, a.y + a.height - kPopupHeight - kPopupInset};
}

void show_notetaker_popup(Notetaker& notetaker, PopupPayload payload) {
  // Serialized before the payload is moved into the slot below; afterwards it could no longer be
  // read here.
  const std::string json = serialize_popup_payload(payload);
  // The slot is filled before the window exists: a page that loads after the event still
  // finds the popup through notetaker_popup_data.
  notetaker.set_popup(std::move(payload));
  shell::AppHandle& app = notetaker.app();
  if (floating::create_floating_window(app, kPopupLabel, kPopupPage, kPopupWidth, kPopupHeight,
                                       floating::Surface::layer)) {
    // Without a work area only the positioning is skipped; the popup is still shown and raised.
    if (auto area = window_port(app)->work_area("main")) {
      const auto [x, y] = popup_origin(*area);
      (void)app.set_window_logical_position(kPopupLabel, overlay::round_pixels(x), overlay::round_pixels(y));
    }
    (void)app.show_window_without_focus(kPopupLabel);
    (void)app.raise_window_topmost(kPopupLabel);
    log::debug(kLogTarget, "Notetaker popup shown");
  }
  // Sent even when the window could not be created, with the same JSON that the slot would yield.
  app.emit("notetaker-popup", json);
}

void show_started_popup(Notetaker& notetaker, std::int64_t now_ms) {
  // The status carries the recording's title, and none while idle.
  std::optional<std::string> title = notetaker.status().title;
  // The last field is an absolute time in milliseconds, not a duration: a now_ms of 1,000,000
  // gives 1,006,000.
  show_notetaker_popup(notetaker, PopupPayload{PopupKind::started, std::nullopt, std::nullopt, title, now_ms + 6'000});
}

void hide_popup_window(shell::AppHandle& app) { window_port(app)->hide(kPopupLabel); }

void dismiss_popup(Notetaker& notetaker) {
  // The slot is emptied before hiding, so a page that asks from here on gets null rather than the
  // dismissed popup.
  notetaker.set_popup(std::nullopt);
  hide_popup_window(notetaker.app());
}

PopupWindows popup_windows() {
  // The third entry clears the slot and hides, while the fourth only hides and leaves the slot's
  // content to be read again.
  return {show_notetaker_popup, show_started_popup, dismiss_popup,
          [](Notetaker& notetaker) { hide_popup_window(notetaker.app()); }};
}

Result<std::string> notetaker_popup_data(Notetaker& notetaker) {
  auto popup = notetaker.current_popup();
  return popup ? serialize_popup_payload(*popup) : std::string("null");
}

Status<> notetaker_dismiss_popup(Notetaker& notetaker) {
  dismiss_popup(notetaker);
  return done;
}

// ---- registration ----

void register_notetaker_windows(shell::AppHandle& app, const std::shared_ptr<Notetaker>& notetaker) {
  // Both callbacks hold the application handle by reference, so it must outlive them.
  app.manage_once(std::make_shared<edge_dock::PanelWindowFile>(edge_dock::PanelWindowFile{
      [&app] { return panel_window_path(app); }, [&app] { remember_panel_window(app, *window_port(app)); }}));
  // The hook is handed to the application, so it keeps only a weak reference; a strong one would
  // extend the notetaker's life to that of the hook.
  std::weak_ptr<Notetaker> weak = notetaker;
  // Shared through a pointer so that every copy of the hook sees the same flag.
  auto watching = std::make_shared<std::atomic<bool>>(false);
  app.manage_once(std::make_shared<WidgetWindowHooks>(WidgetWindowHooks{[&app, weak, watching](bool created) {
    auto n = weak.lock();
    if (!n) return;
    // The handler is attached only to a newly created window. Attaching it at each show would run
    // it several times for one move.
    if (created) (void)app.listen_window(kWidgetLabel, widget_edge_dock_handler(n));
    // exchange returns the earlier value, so only the first call to get here starts the thread,
    // even if two shows run at once.
    if (!watching->exchange(true)) start_widget_hover_watcher(n);
  }}));
}

}  // namespace orvak::notetaker::windows
