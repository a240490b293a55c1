/*
 * Adapts the GTK application handle to the notetaker's window port and reports content sizes in
 * physical pixels.
 */
#include "app/notetaker_port.h"

#include "desktop_shell/gtk_app.h"

namespace orvak::app {
namespace {

class GtkNotetakerWindowPort final : public notetaker::windows::AppWindowPort {
public:
  explicit GtkNotetakerWindowPort(desktop_shell::GtkApp& app) : AppWindowPort(app), gtk_(app) {}

  // GTK's size is logical: physical is that times the window's scale factor.
  std::optional<std::pair<double, double>> inner_size(std::string_view label) override {
    auto size = gtk_.window_inner_size(label);
    auto scale = gtk_.window_scale(label);
    // Either lookup may come back empty, and no size is then reported; a logical 400 x 300 at
    // scale 2 gives 800 x 600.
    if (!size || !scale) return std::nullopt;
    return std::pair<double, double>{static_cast<double>(size->first) * *scale,
                                     static_cast<double>(size->second) * *scale};
  }

private:
  // Held by reference, so the application must outlive the port.
  desktop_shell::GtkApp& gtk_;
};

}  // namespace

std::shared_ptr<notetaker::windows::WindowPort> make_gtk_notetaker_window_port(desktop_shell::GtkApp& app) {
  return std::make_shared<GtkNotetakerWindowPort>(app);
}

}  // namespace orvak::app
