/*
 * Installs a log backend that accepts every level and appends a copy of each record to a
 * mutex-guarded list, which the queries read through snapshots.
 */
#include "tests/support/log_capture.h"

namespace orvak::test {

LogCapture::LogCapture() {
  // The backend holds its own reference to the state, so the list outlives this object if the
  // callback does.
  auto state = state_;
  log::install_backend(log::Backend{
      [](std::string_view, log::Level) { return true; },
      [state](const log::Record& r) {
        std::lock_guard lock(state->mu);
        state->records.push_back({std::string(r.target), r.level, std::string(r.message)});
      }});
}

LogCapture::~LogCapture() { log::reset_backend(); }

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

std::vector<CapturedRecord> LogCapture::of(const std::string& target) const {
  std::vector<CapturedRecord> out;
  for (auto& r : records()) {
    if (r.target == target) out.push_back(r);
  }
  return out;
}

int LogCapture::count(std::string_view text) const {
  int n = 0;
  // Counts records, not occurrences: a message holding the text twice adds one.
  for (auto& r : records())
    if (r.message.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mu);
  state_->records.clear();
}

}  // namespace orvak::test
