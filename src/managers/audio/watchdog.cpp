// The microphone watchdog: keeps a dictation going across a capture stream that dies.
#include <thread>

#include "dictation_guard/dictation_guard.h"
#include "log/log.h"
#include "managers/audio/log_target.h"
#include "managers/audio/manager.h"

namespace orvak::managers::audio {

namespace {
constexpr auto kCheckEvery = std::chrono::milliseconds(250);
// Three breaks are repaired and the fourth ends the dictation: the count is 0, 1 and 2 when a
// repair goes ahead.
constexpr unsigned kRepairableBreaks = 3;
}  // namespace

void run_microphone_watchdog(std::shared_ptr<AudioRecordingManager> m, uint64_t w, uint64_t readiness) {
  unsigned breaks = 0;
  while (true) {
    std::this_thread::sleep_for(kCheckEvery);
    // A changed generation means this thread no longer belongs to the running dictation, so it
    // leaves without touching the recorder.
    if (!m->is_recording_.load() || m->watchdog_generation_.load() != w) return;
    bool broken;
    {
      std::lock_guard lock(m->recorder_mutex_);
      broken = m->recorder_dead_locked();
    }
    if (!broken) continue;
    if (breaks >= kRepairableBreaks) {
      log::error(kLogTarget, "Microphone keeps failing; finishing the dictation");
      dictation_guard::finish_dictation_early(*m->app_, "microphone unstable");
      return;
    }
    ++breaks;

    std::string error;
    {
      // state_mutex_ is held from this second check until the stream is reopened: a dictation that
      // ended since the check at the top of the loop is not restarted, and a state change made
      // under that mutex has to wait.
      std::lock_guard state_lock(m->state_mutex_);
      if (m->state_.kind != RecordingState::Kind::Recording || m->watchdog_generation_.load() != w) return;
      uint8_t mode;
      {
        std::lock_guard rm(m->recording_mode_mutex_);
        mode = m->recording_mode_;
      }
      {
        std::lock_guard lock(m->recorder_mutex_);
        if (m->recorder_) {
          // What the broken stream had captured goes into carried_samples_ before the new stream
          // starts, appended so that several breaks keep their audio in order.
          auto samples = m->recorder_->stop();
          if (samples) {
            std::lock_guard carried(m->carried_mutex_);
            m->carried_samples_.insert(m->carried_samples_.end(), samples->begin(), samples->end());
          } else {
            log::warn(kLogTarget, "Broken stream returned no audio: {}", samples.error().text());
          }
        }
      }
      if (auto st = m->start_microphone_stream(); !st) {
        error = st.error();
      } else {
        std::lock_guard lock(m->recorder_mutex_);
        // recorder_mutex_ was let go while the stream was opened, so the recorder is checked
        // again.
        if (!m->recorder_) {
          error = "Recorder not available";
        } else if (auto rx = m->recorder_->start(mode); !rx) {
          error = rx.error().text();
        } else {
          std::lock_guard started(m->recorder_started_mutex_);
          m->recorder_started_ = true;
        }
      }
    }
    // The locks taken above are released by here, so the dictation is ended without holding them.
    if (!error.empty()) {
      log::error(kLogTarget, "Could not reopen the microphone mid-dictation: {}", error);
      m->note_microphone_lost();
      dictation_guard::finish_dictation_early(*m->app_, "microphone lost");
      return;
    }
    m->apply_mute_while_recording(readiness);
    log::warn(kLogTarget, "Microphone stream broke during a dictation; reopened it and kept recording ({})", breaks);
  }
}

}  // namespace orvak::managers::audio
