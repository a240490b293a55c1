#pragma once
// Progress of one hub download attempt: the hub client's start, byte and end notifications
// become throttled "model-download-progress" events, and the time of the last progress is
// what the stall watchdog reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "managers/model/download/download_state.h"
#include "shell/app_handle.h"

namespace orvak::managers::model::download {

struct HfProgressState {
  std::mutex mu;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t kept = 0;  // of `downloaded`, what an earlier attempt left
  std::chrono::steady_clock::time_point last_emit;
  std::chrono::steady_clock::time_point last_progress;
};
// Both counts 0, both instants now.
std::shared_ptr<HfProgressState> make_hf_progress_state(const Clock& now);

// Cloned freely: one copy per stream, all sharing one state.
class HfProgressReporter {
public:
  HfProgressReporter(shell::AppHandle& app, std::string model_id, std::shared_ptr<HfProgressState> state,
                     Clock now, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

  // The attempt's start, with the bytes already on disk from an earlier one; its first report
  // carries them, so that no later report counts them as fetched now.
  void start(std::uint64_t size, std::string_view file_name, std::uint64_t kept = 0);
  void update(std::uint64_t bytes);
  void finish();

private:
  void emit(std::uint64_t downloaded, std::uint64_t total, std::uint64_t kept) const;
  shell::AppHandle* app_;
  std::string model_id_;
  std::shared_ptr<HfProgressState> state_;
  Clock now_;
  std::chrono::milliseconds interval_;
};

}  // namespace orvak::managers::model::download
