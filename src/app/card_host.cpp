/*
 * Adapts the GTK application to the window interface the dictation card works through. Questions
 * about windows and monitors, and the creation of a window, go straight to the shell and return
 * its answer. Size, position, showing, stacking and hiding go through one shared helper that
 * queues them on the main thread. A change may therefore still be pending when its method returns,
 * and a question asked right after it can see the old state.
 */
#include "app/card_host.h"

#include <string>

#include "desktop_shell/gtk_app.h"
#include "floating/floating.h"
#include "log/log.h"
#include "overlay/placement.h"

namespace orvak::app {
namespace {

using dictation_card::Monitor;

constexpr const char* kCardLogTarget = "tilvo_app_lib::dictation_card";

// The card's view of a monitor: its work area and scale.
std::optional<Monitor> to_monitor(const std::optional<shell::MonitorInfo>& m) {
  if (!m) return std::nullopt;
  return Monitor{m->work_x, m->work_y, m->work_width, m->work_height, m->scale};
}

class GtkCardHost final : public dictation_card::CardWindowHost {
public:
  explicit GtkCardHost(desktop_shell::GtkApp& app) : app_(app) {}

  bool window_exists(std::string_view label) override { return app_.has_window(label); }

  bool create_floating_window(std::string_view label, std::string_view page, double width, double height) override {
    return floating::create_floating_window(app_, label, page, width, height);
  }

  // The shell's inner height times the window's scale: 200 at a scale of 1.5 gives 300. Empty when
  // either of the two is unknown.
  std::optional<double> inner_height_physical(std::string_view label) override {
    auto size = app_.window_inner_size(label);
    auto scale = app_.window_scale(label);
    if (!size || !scale) return std::nullopt;
    return static_cast<double>(size->second) * *scale;
  }

  std::optional<double> scale_factor(std::string_view label) override {
    auto scale = app_.window_scale(label);
    return scale ? std::optional<double>(*scale) : std::nullopt;
  }

  std::optional<Monitor> monitor_under_cursor() override { return to_monitor(overlay::monitor_under_cursor(app_)); }
  std::optional<Monitor> window_monitor(std::string_view label) override { return to_monitor(app_.window_monitor(label)); }
  std::optional<Monitor> primary_monitor() override { return to_monitor(app_.primary_monitor_info()); }

  void set_size(std::string_view label, double width, double height) override {
    post("size", label, [width, height](desktop_shell::GtkApp& app, const std::string& l) {
      return app.set_window_size(l, overlay::round_pixels(width), overlay::round_pixels(height));
    });
  }
  void set_position(std::string_view label, double x, double y) override {
    post("place", label, [x, y](desktop_shell::GtkApp& app, const std::string& l) {
      return app.set_window_position(l, overlay::round_pixels(x), overlay::round_pixels(y));
    });
  }
  void show(std::string_view label) override {
    post("show", label, [](desktop_shell::GtkApp& app, const std::string& l) { return app.show_window_inactive(l); });
  }
  void set_always_on_top(std::string_view label, bool on_top) override {
    post("keep above", label,
         [on_top](desktop_shell::GtkApp& app, const std::string& l) { return app.set_window_keep_above(l, on_top); });
  }
  void hide(std::string_view label) override {
    post("hide", label,
         [](desktop_shell::GtkApp& app, const std::string& l) { return app.window_op(l, shell::WindowOp::hide); });
  }

private:
  // Window changes keep their order on the main thread; nobody waits for them, and a failure
  // is logged there.
  template <class Change>
  void post(const char* what, std::string_view label, Change change) {
    // The queued job can run after this call has returned, so it takes its own copy of the label,
    // whose view may be gone by then. It holds the application's address rather than `this`, so it
    // does not depend on the host still existing.
    desktop_shell::GtkApp* app = &app_;
    app_.run_on_main_thread([app, what, l = std::string(label), change] {
      if (auto changed = change(*app, l); !changed)
        log::warn(kCardLogTarget, "Failed to {} the dictation card window: {}", what, changed.error());
    });
  }

  // Not owned: the application must outlive this host and the jobs it has queued.
  desktop_shell::GtkApp& app_;
};

}  // namespace

std::shared_ptr<dictation_card::CardWindowHost> make_gtk_card_host(desktop_shell::GtkApp& app) {
  return std::make_shared<GtkCardHost>(app);
}

}  // namespace orvak::app
