#pragma once
// What the card needs of the desktop shell's windows. The shell implements it for its
// floating web-view windows and registers it with the application handle (looked up by type).
// Sizes and positions are logical pixels unless named physical.

#include <optional>
#include <string>
#include <string_view>

namespace orvak::dictation_card {

struct Monitor {
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // work area, physical pixels
  double scale_factor = 1;
};

class CardWindowHost {
public:
  virtual ~CardWindowHost() = default;
  virtual bool window_exists(std::string_view label) = 0;
  // Creates (or returns) the floating window showing `page`; false when that failed (the
  // shell logs why).
  virtual bool create_floating_window(std::string_view label, std::string_view page, double width, double height) = 0;
  virtual std::optional<double> inner_height_physical(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  virtual std::optional<Monitor> monitor_under_cursor() = 0;
  virtual std::optional<Monitor> window_monitor(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual void set_size(std::string_view label, double width, double height) = 0;
  virtual void set_position(std::string_view label, double x, double y) = 0;
  // Shows the window without taking the focus.
  virtual void show(std::string_view label) = 0;
  virtual void set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual void hide(std::string_view label) = 0;
};

}  // namespace orvak::dictation_card
