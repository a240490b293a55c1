/*
 * Keeps each window as a plain record in a map keyed by its label, so that card code can run
 * without a display. A test first sets the monitors, the scale or a creation failure; the calls
 * then change the records and counters under one mutex, and the test reads them back.
 */
#pragma once
// The shell's window side of the card, in memory: the GTK shell is what really implements it.

#include <map>
#include <mutex>
#include <string>

#include "dictation_card/card_window_host.h"

namespace orvak::test {

class FakeCardHost final : public dictation_card::CardWindowHost {
public:
  struct Window {
    double width = 0, height = 0, x = 0, y = 0;
    bool visible = false, on_top = false;
  };

  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return windows.count(std::string(label)) > 0;
  }
  bool create_floating_window(std::string_view label, std::string_view, double width, double height) override {
    std::lock_guard lock(mutex);
    // Counted before the failure check, so a refused creation counts too.
    ++creations;
    if (fail_creation) return false;
    // The new record starts hidden at 0,0 and replaces one with the same label.
    windows[std::string(label)] = Window{width, height};
    return true;
  }
  std::optional<double> inner_height_physical(std::string_view label) override {
    std::lock_guard lock(mutex);
    // Heights are stored in logical pixels: 150 at scale 1.5 gives 225. An unknown label throws
    // here, while the setters add a record for it.
    return windows.at(std::string(label)).height * window_scale;
  }
  std::optional<double> scale_factor(std::string_view) override { return window_scale; }
  std::optional<dictation_card::Monitor> monitor_under_cursor() override { return cursor_monitor; }
  std::optional<dictation_card::Monitor> window_monitor(std::string_view) override { return own_monitor; }
  std::optional<dictation_card::Monitor> primary_monitor() override { return primary; }
  void set_size(std::string_view label, double width, double height) override {
    std::lock_guard lock(mutex);
    windows[std::string(label)].width = width;
    windows[std::string(label)].height = height;
  }
  void set_position(std::string_view label, double x, double y) override {
    std::lock_guard lock(mutex);
    windows[std::string(label)].x = x;
    windows[std::string(label)].y = y;
  }
  void show(std::string_view label) override {
    std::lock_guard lock(mutex);
    windows[std::string(label)].visible = true;
  }
  void set_always_on_top(std::string_view label, bool on_top) override {
    std::lock_guard lock(mutex);
    windows[std::string(label)].on_top = on_top;
  }
  void hide(std::string_view label) override {
    std::lock_guard lock(mutex);
    windows[std::string(label)].visible = false;
    ++hides;
  }

  Window card() {
    // Returns a copy, so the lock need not outlive the call. Without a card this adds a blank
    // hidden record, and window_exists is true from then on.
    std::lock_guard lock(mutex);
    return windows["dictation_card"];
  }

  std::mutex mutex;
  std::map<std::string, Window> windows;
  bool fail_creation = false;
  int creations = 0;
  int hides = 0;
  double window_scale = 1;
  std::optional<dictation_card::Monitor> cursor_monitor, own_monitor, primary;
};

}  // namespace orvak::test
