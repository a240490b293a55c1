#include "app/card_host.h"

#include <string>

#include "desktop_shell/gtk_app.h"
#include "logging/log.h"

namespace orvak::app {
namespace {

using dictation_card::Monitor;

Monitor to_monitor(const desktop_shell::WorkArea& area) {
  return Monitor{area.x, area.y, area.width, area.height, area.scale};
}

class GtkCardHost final : public dictation_card::CardWindowHost {
public:
  explicit GtkCardHost(desktop_shell::GtkApp& app) : app_(app) {}

  bool window_exists(std::string_view label) override {
    for (const auto& l : app_.window_labels())
      if (l == label) return true;
    return false;
  }

  bool create_floating_window(std::string_view label, std::string_view page, double width, double height) override {
    shell::WindowConfig config;
    config.label = std::string(label);
    config.page = std::string(page);
    config.title = "Orvak";
    config.width = static_cast<int>(width);
    config.height = static_cast<int>(height);
    // GTK gives a fixed-size window its content's natural size, not the size asked for; the
    // card is resized by its page, and without a frame the user has nothing to drag anyway.
    config.resizable = true;
    config.maximizable = false;
    config.visible = false;
    config.decorations = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.focus = false;
    config.focusable = false;
    auto failure = on_main<std::optional<std::string>>([config](desktop_shell::GtkApp& app) {
      if (app.x_window_id(config.label) != 0) return std::optional<std::string>();
      return app.create_window(config);
    });
    if (!failure) return false;
    if (*failure) {
      log::error("tilvo_app_lib::dictation_card", "Failed to create the dictation card window: {}", **failure);
      return false;
    }
    return true;
  }

  std::optional<double> inner_height_physical(std::string_view label) override {
    auto got = on_main<std::optional<double>>([l = std::string(label)](desktop_shell::GtkApp& app) {
      auto size = app.window_inner_size(l);
      auto scale = app.window_scale(l);
      if (!size || !scale) return std::optional<double>();
      return std::optional<double>(static_cast<double>(size->second) * *scale);
    });
    return got ? *got : std::nullopt;
  }

  std::optional<double> scale_factor(std::string_view label) override {
    auto got = on_main<std::optional<double>>([l = std::string(label)](desktop_shell::GtkApp& app) {
      auto scale = app.window_scale(l);
      return scale ? std::optional<double>(*scale) : std::nullopt;
    });
    return got ? *got : std::nullopt;
  }

  std::optional<Monitor> monitor_under_cursor() override {
    return monitor([](desktop_shell::GtkApp& app) { return app.work_area_at_cursor(); });
  }
  std::optional<Monitor> window_monitor(std::string_view label) override {
    return monitor([l = std::string(label)](desktop_shell::GtkApp& app) { return app.work_area_of_window(l); });
  }
  std::optional<Monitor> primary_monitor() override {
    return monitor([](desktop_shell::GtkApp& app) { return app.primary_work_area(); });
  }

  void set_size(std::string_view label, double width, double height) override {
    post([l = std::string(label), width, height](desktop_shell::GtkApp& app) {
      (void)app.set_window_size(l, static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
    });
  }
  void set_position(std::string_view label, double x, double y) override {
    post([l = std::string(label), x, y](desktop_shell::GtkApp& app) {
      (void)app.set_window_position(l, static_cast<int>(x + 0.5), static_cast<int>(y + 0.5));
    });
  }
  void show(std::string_view label) override {
    post([l = std::string(label)](desktop_shell::GtkApp& app) { (void)app.show_window_inactive(l); });
  }
  void set_always_on_top(std::string_view label, bool on_top) override {
    post([l = std::string(label), on_top](desktop_shell::GtkApp& app) { (void)app.set_window_keep_above(l, on_top); });
  }
  void hide(std::string_view label) override {
    post([l = std::string(label)](desktop_shell::GtkApp& app) { (void)app.window_op(l, shell::WindowOp::hide); });
  }

private:
  // Runs `fn` on the main thread and returns its value; none when the main loop did not get
  // to it in time. The result lives in shared state, so a late run touches nothing freed.
  template <class T, class Fn>
  std::optional<T> on_main(Fn fn) {
    auto result = std::make_shared<std::optional<T>>();
    desktop_shell::GtkApp* app = &app_;
    if (!app_.call_on_main([app, result, fn] { *result = fn(*app); })) return std::nullopt;
    return *result;
  }
  template <class Fn>
  std::optional<Monitor> monitor(Fn fn) {
    auto got = on_main<std::optional<desktop_shell::WorkArea>>(fn);
    if (!got || !*got) return std::nullopt;
    return to_monitor(**got);
  }
  // Window changes keep their order on the main thread; nobody waits for them.
  template <class Fn>
  void post(Fn fn) {
    desktop_shell::GtkApp* app = &app_;
    if (app_.on_main_thread()) {
      fn(*app);
      return;
    }
    app_.run_on_main_thread([app, fn] { fn(*app); });
  }

  desktop_shell::GtkApp& app_;
};

}  // namespace

std::shared_ptr<dictation_card::CardWindowHost> make_gtk_card_host(desktop_shell::GtkApp& app) {
  return std::make_shared<GtkCardHost>(app);
}

}  // namespace orvak::app
