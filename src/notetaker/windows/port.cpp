/*
 * Adapts the application handle to the WindowPort interface, so the widget, panel and popup rules
 * can work without the shell's own result types. Queries turn a failure into an empty optional,
 * and changes discard theirs. Callers obtain a port through window_port, which prefers a
 * registered one.
 */
#include "clipboard/core/input_simulator.h"
#include "notetaker/windows/windows.h"
#include "shell/app_handle.h"

namespace orvak::notetaker::windows {

bool AppWindowPort::exists(std::string_view label) { return app_.has_window(label); }

std::optional<bool> AppWindowPort::visible(std::string_view label) {
  auto v = app_.window_is_visible(label);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<double> AppWindowPort::scale(std::string_view label) {
  auto m = app_.window_monitor(label);
  // Written as a negated comparison so that NaN is refused along with zero and negatives; callers
  // divide by this value.
  if (!m || !(m->scale > 0)) return std::nullopt;
  return m->scale;
}

std::optional<shell::WindowRect> AppWindowPort::outer_rect(std::string_view label) {
  auto r = app_.window_outer_rect(label);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::pair<double, double>> AppWindowPort::inner_size(std::string_view label) {
  // Takes the outer rectangle's size, so a window frame, where there is one, is counted in.
  auto r = outer_rect(label);
  if (!r) return std::nullopt;
  return std::pair<double, double>{r->width, r->height};
}

std::optional<std::pair<int, int>> AppWindowPort::pointer() {
  auto simulator = app_.try_state<clipboard::core::InputSimulatorState>();
  if (!simulator) return std::nullopt;
  // Held only for the query: text delivery may be waiting for it.
  auto lock = simulator->acquire();
  // No lock means no reading, which the hover watch treats as a tick without news.
  if (!lock) return std::nullopt;
  auto at = (*lock)->pointer_position();
  if (!at) return std::nullopt;
  return *at;
}

std::optional<overlay::LogicalRect> AppWindowPort::work_area(std::string_view label) {
  return overlay::logical_work_area_for_window(app_, label);
}

void AppWindowPort::hide(std::string_view label) {
  if (app_.has_window(label)) (void)app_.window_op(label, shell::WindowOp::hide);
}

void AppWindowPort::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  (void)app_.emit_to(label, event, std::move(payload_json));
}

std::shared_ptr<WindowPort> window_port(shell::AppHandle& app) {
  if (auto registered = app.try_state<WindowPort>()) return registered;
  // The adapter keeps no state beyond its reference to the handle, so a fresh one per call is
  // enough, but it must not outlive the handle.
  return std::make_shared<AppWindowPort>(app);
}

}  // namespace orvak::notetaker::windows
