#include "shell/headless_app.h"

#include <algorithm>

namespace orvak::shell {

HeadlessApp::HeadlessApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

// Left to the base part's destructor, a service ending there (a meeting's threads joining, a
// worker's supervisor saying its last word) would call emit on a shell whose own part is gone.
HeadlessApp::~HeadlessApp() { release_services(std::chrono::seconds(1)); }

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(event), payload_json});
  }
  notify_listeners(event, payload_json);
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

bool HeadlessApp::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (std::find(windows_.begin(), windows_.end(), window_label) == windows_.end()) return false;
  events_.push_back({std::string(window_label), std::string(event), std::move(payload_json)});
  return true;
}

void HeadlessApp::run_on_main_thread(std::function<void()> work) { work(); }

std::filesystem::path HeadlessApp::app_data_dir() const { return data_dir_; }

void HeadlessApp::add_window_label(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(label));
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> HeadlessApp::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

void HeadlessApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace orvak::shell
