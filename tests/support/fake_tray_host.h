#pragma once
// A tray icon that records what it is asked to do, for tests of the tray's logic without a
// desktop (the real indicator is tested in tests/app over the session bus).

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace orvak::test {

class FakeTrayHost final : public tray::TrayHost {
public:
  bool light = false;
  std::optional<std::string> create_failure;
  std::optional<std::string> icon_failure;
  std::function<void()> on_quit;
  int quits = 0;
  std::function<void(const std::string&)> choice;
  std::filesystem::path icon;
  std::string tooltip;
  // Whether the icon is there yet, as the shell would say.
  std::atomic<bool> icon_exists{true};

  bool system_uses_light_theme() override { return light; }
  bool has_icon() const override { return icon_exists.load(); }
  Status<> create_tray(const std::filesystem::path& file, const std::string& tip, std::function<void()>,
                       std::function<void(const std::string&)> on_choice) override {
    record("create " + file.filename().string() + " " + tip);
    if (create_failure) return fail(*create_failure);
    icon = file;
    tooltip = tip;
    choice = std::move(on_choice);
    return done;
  }
  Status<> set_tray_icon(const std::filesystem::path& file) override {
    record("icon " + file.filename().string());
    if (icon_failure) return fail(*icon_failure);
    icon = file;
    return done;
  }
  Status<> set_tray_menu(const std::vector<tray::TrayMenuElement>& elements) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("menu");
    menu_ = elements;
    return done;
  }
  Status<> set_tray_tooltip(const std::string& tip) override {
    record("tooltip " + tip);
    tooltip = tip;
    return done;
  }
  Status<> set_tray_visible(bool visible) override {
    record(visible ? "visible" : "hidden");
    return done;
  }
  void quit() override {
    ++quits;
    if (on_quit) on_quit();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // The last menu set; the tray sets it from its own thread.
  std::vector<tray::TrayMenuElement> menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  long count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return std::count(calls_.begin(), calls_.end(), call);
  }

private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<tray::TrayMenuElement> menu_;
};

// The history as the tray reads it: the newest text, set by the test.
class FakeTrayHistory final : public tray::TrayHistory {
public:
  Result<std::optional<std::string>> text = std::optional<std::string>();
  Result<std::optional<std::string>> latest_text() override { return text; }
};

}  // namespace orvak::test
