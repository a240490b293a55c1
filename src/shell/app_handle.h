#pragma once
// The application handle: what every service and command sees of the desktop shell.
// One implementation drives GTK windows; a headless one serves the worker, MCP and headless
// transcription modes and the tests. Payloads travel as JSON text so that this header stays
// light; callers build them with nlohmann::json and dump().

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace orvak::shell {

class AppHandle {
public:
  virtual ~AppHandle() = default;

  // Sends an event to the pages of every window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends an event to the page of one window (by label); false when no such window exists.
  virtual bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;
  // Runs work on the main (UI) thread; the headless shell runs it at once on the caller.
  virtual void run_on_main_thread(std::function<void()> work) = 0;
  // The shell's per-user application data folder ($XDG_DATA_HOME/co.kalvorend.orvak).
  virtual std::filesystem::path app_data_dir() const = 0;

  // Shared services registered by type; they live until the process ends.
  template <class T>
  void manage(std::shared_ptr<T> service) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(service);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace orvak::shell
