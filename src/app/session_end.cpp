/*
 * Saves running recordings before the process ends: it stops a meeting, lets a dictation finish,
 * then waits for meeting processing. Whether processing was left over is kept in a process-wide
 * flag for the shutdown code to read.
 */
#include "app/session_end.h"

#include <atomic>
#include <string>
#include <vector>

#include "actions/dictation/dictation.h"
#include "app/log_target.h"
#include "log/log.h"
#include "notetaker/notetaker.h"
#include "shell/app_handle.h"

namespace orvak::app {
namespace {

std::atomic<bool> processing_left{false};

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

}  // namespace

void save_recordings_before_end(shell::AppHandle& app, std::string_view cause, std::chrono::milliseconds limit) {
  // One deadline covers both waits, so time spent stopping the meeting shortens what the dictation
  // and the processing get.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto notetaker = app.try_state<notetaker::Notetaker>();
  if (notetaker && notetaker->is_recording()) {
    if (auto stopped = notetaker->stop_meeting(); stopped)
      log::info(kLogTarget, "Ending ({}): the meeting {} was stopped and saved", cause, *stopped);
  }
  if (auto dictation = app.try_state<actions::dictation::DictationService>()) {
    if (std::string kept = dictation->finish_before_exit(deadline); !kept.empty())
      log::info(kLogTarget, "Ending ({}): {}", cause, kept);
  }
  // Checked only here, so that a dictation is kept even when no notetaker is registered.
  if (!notetaker) return;
  if (auto left = notetaker->wait_for_processing(deadline); !left.empty()) {
    // Atomic because the tray's Quit may save on a thread of its own.
    processing_left.store(true);
    log::info(kLogTarget, "Ending ({}): left for the next start, which finishes their transcripts: meeting(s) {}", cause,
              joined(left));
  }
}

bool processing_left_at_end() { return processing_left.load(); }

}  // namespace orvak::app
