/*
 * Counts the bytes of one download and turns them into progress events. Copies of the reporter add
 * to one shared state under its mutex; each method takes its numbers inside the lock and emits
 * after releasing it, so sending an event never holds up another stream's count.
 */
#include "managers/model/download/hub_progress.h"

#include <algorithm>

namespace orvak::managers::model::download {

std::shared_ptr<HfProgressState> make_hf_progress_state(const Clock& now) {
  auto s = std::make_shared<HfProgressState>();
  s->last_emit = s->last_progress = now();
  return s;
}

HfProgressReporter::HfProgressReporter(shell::AppHandle& app, std::string model_id,
                                       std::shared_ptr<HfProgressState> state, Clock now,
                                       std::chrono::milliseconds interval)
    : app_(&app), model_id_(std::move(model_id)), state_(std::move(state)), now_(std::move(now)), interval_(interval) {}

void HfProgressReporter::start(std::uint64_t size, std::string_view, std::uint64_t kept) {
  {
    std::lock_guard lock(state_->mu);
    state_->total = size;
    state_->downloaded = kept;
    state_->kept = kept;
    state_->last_emit = state_->last_progress = now_();
  }
  emit(kept, size, kept);
}

void HfProgressReporter::update(std::uint64_t bytes) {
  bool due;
  std::uint64_t downloaded, total, kept;
  {
    std::lock_guard lock(state_->mu);
    // The sum stops at UINT64_MAX instead of wrapping to a small number, which would make progress
    // jump back.
    state_->downloaded = bytes > UINT64_MAX - state_->downloaded ? UINT64_MAX : state_->downloaded + bytes;
    auto now = now_();
    // Moves on every piece, also on those that emit nothing, so throttled events are not mistaken
    // for a stall.
    state_->last_progress = now;
    bool interval_passed = now >= state_->last_emit && now - state_->last_emit >= interval_;
    // With the default 100 ms, pieces 30 and 60 ms after the last event are only counted and one
    // at 100 ms emits. Reaching a known total emits at once; a total of 0 never counts as reached.
    due = interval_passed || (state_->total > 0 && state_->downloaded >= state_->total);
    if (due) state_->last_emit = now;
    downloaded = state_->downloaded;
    total = state_->total;
    kept = state_->kept;
  }
  if (due) emit(downloaded, total, kept);
}

void HfProgressReporter::finish() {
  std::uint64_t x, kept;
  {
    std::lock_guard lock(state_->mu);
    // The larger count serves as both numbers, so the last event is always full: total 100 with 90
    // counted gives 100 of 100.
    x = std::max(state_->total, state_->downloaded);
    kept = std::min(state_->kept, x);
  }
  emit(x, x, kept);
}

void HfProgressReporter::emit(std::uint64_t downloaded, std::uint64_t total, std::uint64_t kept) const {
  emit_download_progress(*app_, make_progress(model_id_, downloaded, total, kept));
}

}  // namespace orvak::managers::model::download
