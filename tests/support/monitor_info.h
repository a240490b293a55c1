#pragma once
// A monitor as the shell reports it, for placement tests: its work area is the whole monitor
// (as on Xvfb, which has no panels).

#include "shell/window.h"

namespace orvak::test {

inline shell::MonitorInfo whole_monitor(double x, double y, double width, double height, double scale = 1) {
  shell::MonitorInfo m;
  m.x = m.work_x = x;
  m.y = m.work_y = y;
  m.width = m.work_width = width;
  m.height = m.work_height = height;
  m.scale = scale;
  return m;
}

}  // namespace orvak::test
