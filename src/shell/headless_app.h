#pragma once
// An application handle without any display: events are kept in memory (tests read them)
// and main-thread work runs on the caller's thread.

#include <vector>

#include "shell/app_handle.h"

namespace orvak::shell {

struct EmittedEvent {
  std::string window_label;  // empty for an event to every window
  std::string event;
  std::string payload_json;
};

class HeadlessApp final : public AppHandle {
public:
  explicit HeadlessApp(std::filesystem::path data_dir);
  // Ends the registered services first: their destructors and threads may still emit.
  ~HeadlessApp() override;

  void emit(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void run_on_main_thread(std::function<void()> work) override;
  std::filesystem::path app_data_dir() const override;
  std::vector<std::string> window_labels() const override;

  // Window labels that emit_to accepts (the headless shell has no real windows).
  void add_window_label(std::string label);
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  void clear_events();

private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::vector<std::string> windows_;
  std::vector<EmittedEvent> events_;
};

}  // namespace orvak::shell
