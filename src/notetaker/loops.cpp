// The two threads that watch a recording for the life of the process: the meter sends the
// microphone level to the widget about 30 times a second, and the status loop sends the status
// four times a second, samples the performance every 5 s and applies the auto-stop rule once a
// second. Each turn is a plain step over the notetaker's state and the clock; the threads
// sleep between turns while a meeting records and otherwise wait for the next start, so an
// idle notetaker wakes neither.

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "log/log.h"
#include "notetaker/notetaker.h"
#include "perf/perf.h"
#include "settings/text_format.h"
#include "shell/app_handle.h"

namespace orvak::notetaker {
namespace {

constexpr auto kMeterRecordingPeriod = std::chrono::milliseconds(33);
constexpr auto kStatusRecordingPeriod = std::chrono::milliseconds(250);
constexpr auto kStatusIdlePeriod = std::chrono::milliseconds(1000);
constexpr float kMeterStep = 0.002f;
constexpr std::int64_t kQuietCallMs = 180'000;
constexpr std::int64_t kQuietAfterEventMs = 60'000;
constexpr std::int64_t kCountdownMs = 15'000;

}  // namespace

AutoStopDecision auto_stop_verdict(const AutoStopReadings& r) {
  if (!r.auto_stop) return {AutoStopVerdict::keep, 0};
  const std::int64_t from = std::max(r.started_at_ms, r.silence_reset_ms);
  std::int64_t end = std::max({r.last_mic_sound_ms, r.last_system_sound_ms, from}) + kQuietCallMs;
  if (r.calendar_end_ms && *r.calendar_end_ms <= r.now_ms) {
    // After the event's end only the other side counts: the user may still be talking to
    // the room.
    const std::int64_t call_end = std::max({r.last_system_sound_ms, from, *r.calendar_end_ms}) + kQuietAfterEventMs;
    end = std::min(end, call_end);
  }
  if (r.now_ms >= end) return {AutoStopVerdict::stop, end};
  if (r.now_ms >= end - kCountdownMs) return {AutoStopVerdict::countdown, end};
  return {AutoStopVerdict::keep, end};
}

std::optional<float> meter_step(MeterMemory& memory, std::optional<float> level) {
  if (!level) {
    memory.sent = false;
    return std::nullopt;
  }
  if (memory.sent && !(std::fabs(*level - memory.last_sent) > kMeterStep)) return std::nullopt;
  memory.sent = true;
  memory.last_sent = *level;
  return level;
}

StatusTurn status_step(std::uint32_t& ticks) {
  ++ticks;
  return {ticks % 4 == 0, ticks % 20 == 0};
}

std::optional<float> Notetaker::meter_level() const {
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return std::nullopt;
  const auto& c = recorder_->capture.shared;
  if (c.clock->is_paused()) return 0.0f;
  return c.levels->mic_level.load(std::memory_order_relaxed);
}

void Notetaker::reset_silence(std::int64_t now_ms) {
  bool counting_down = false;
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) recorder_->silence_reset_ms = now_ms;
  }
  {
    std::lock_guard lock(auto_stop_mutex_);
    counting_down = auto_stop_at_.has_value();
    auto_stop_at_.reset();
  }
  if (counting_down) set_widget_expanded(false);
  emit_status();
}

bool Notetaker::pause_recording() {
  bool paused = false;
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_ && !recorder_->capture.shared.clock->is_paused()) {
      auto& c = recorder_->capture.shared;
      c.clock->pause(c.clock->now());
      c.levels->mic_level.store(0.0f);
      c.levels->system_level.store(0.0f);
      paused = true;
    }
  }
  if (!paused) return false;
  log::info(kLogTarget, "Notetaker: paused");
  {
    std::lock_guard lock(auto_stop_mutex_);
    auto_stop_at_.reset();
  }
  notify_meetings_changed();
  return true;
}

bool Notetaker::resume_recording(std::int64_t now_ms) {
  bool resumed = false;
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) {
      auto& clock = recorder_->capture.shared.clock;
      if (clock->resume(clock->now())) {
        recorder_->silence_reset_ms = now_ms;
        resumed = true;
      }
    }
  }
  if (!resumed) return false;
  log::info(kLogTarget, "Notetaker: resumed");
  notify_meetings_changed();
  return true;
}

std::optional<std::vector<store::TranscriptSegment>> Notetaker::live_segments() const {
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_ || !recorder_->live) return std::nullopt;
  const auto& shared = recorder_->live->shared();
  std::lock_guard segments_lock(shared->segments_mutex);
  return shared->segments;
}

void Notetaker::auto_stop_check(std::int64_t now_ms) {
  AutoStopReadings r;
  r.auto_stop = settings().auto_stop;
  r.now_ms = now_ms;
  {
    std::lock_guard lock(recorder_mutex_);
    if (!recorder_) return;
    const auto& c = recorder_->capture.shared;
    // A pause freezes the rule; a running countdown stays as it is.
    if (c.clock->is_paused()) return;
    r.last_mic_sound_ms = c.levels->last_mic_sound_ms.load(std::memory_order_relaxed);
    r.last_system_sound_ms = c.levels->last_system_sound_ms.load(std::memory_order_relaxed);
    r.started_at_ms = recorder_->started_at_ms;
    r.silence_reset_ms = recorder_->silence_reset_ms;
    r.calendar_end_ms = recorder_->calendar_end_ms;
  }
  const AutoStopDecision decision = auto_stop_verdict(r);
  bool counting_down = false;
  {
    std::lock_guard lock(auto_stop_mutex_);
    counting_down = auto_stop_at_.has_value();
  }
  switch (decision.verdict) {
    case AutoStopVerdict::keep:
      if (!counting_down) return;
      {
        std::lock_guard lock(auto_stop_mutex_);
        auto_stop_at_.reset();
      }
      set_widget_expanded(false);
      emit_status();
      return;
    case AutoStopVerdict::countdown:
      {
        std::lock_guard lock(auto_stop_mutex_);
        auto_stop_at_ = decision.end_ms;
      }
      if (counting_down) return;
      log::info(kLogTarget, "Notetaker: call looks over, stopping in 15 s unless kept");
      set_widget_expanded(true);
      emit_status();
      return;
    case AutoStopVerdict::stop:
      log::info(kLogTarget, "Notetaker: stopping on its own, the call is over");
      if (auto stopped = stop_meeting(); !stopped)
        log::warn(kLogTarget, "Notetaker: auto-stop failed: {}", stopped.error());
      return;
  }
}

std::chrono::milliseconds Notetaker::status_loop_turn(std::uint32_t& ticks) {
  if (!is_recording()) return kStatusIdlePeriod;
  bool capture_ended = false;
  {
    std::lock_guard lock(recorder_mutex_);
    capture_ended = recorder_ && recorder_->capture.shared.stop->load();
  }
  if (capture_ended) {
    // The capture stopped by itself (a track could not be written): the meeting is stopped and
    // saved as the user's stop would, with the capture's notice on it.
    log::warn(kLogTarget, "Notetaker: the recording cannot go on, stopping the meeting");
    if (auto stopped = stop_meeting(); !stopped) log::warn(kLogTarget, "Notetaker: stop failed: {}", stopped.error());
    return kStatusIdlePeriod;
  }
  const StatusTurn turn = status_step(ticks);
  if (turn.auto_stop_check) auto_stop_check(services_.wall_clock_ms());
  if (turn.perf_sample) perf::record_sample();
  emit_status();
  return kStatusRecordingPeriod;
}

void Notetaker::start_meter_thread(std::shared_ptr<Notetaker> notetaker) {
  try {
    // A weak reference, as every loop of the notetaker's: the thread ends with its notetaker
    // (an in-process test's), while the desktop's lives as long as the process.
    std::thread([weak = std::weak_ptr<Notetaker>(notetaker), signal = notetaker->recording_signal_] {
      pthread_setname_np(pthread_self(), "orvak-notetaker");  // "orvak-notetaker-meter"
      MeterMemory memory;
      bool waited = false;
      while (signal->wait_until_recording(waited)) {
        // A recording that began after a wait sends its first level whatever the last one was.
        if (waited) memory = MeterMemory{};
        {
          auto notetaker = weak.lock();
          if (!notetaker) return;
          if (auto send = meter_step(memory, notetaker->meter_level()))
            (void)notetaker->app().emit_to("notetaker_widget", "notetaker-mic-level",
                                           std::isfinite(*send) ? orvak::settings::text::json_number(*send) : "null");
        }
        std::this_thread::sleep_for(kMeterRecordingPeriod);
      }
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot be started is skipped.
  }
}

void Notetaker::start_status_thread(std::shared_ptr<Notetaker> notetaker) {
  try {
    std::thread([weak = std::weak_ptr<Notetaker>(notetaker), signal = notetaker->recording_signal_] {
      pthread_setname_np(pthread_self(), "orvak-notetaker");  // "orvak-notetaker-status"
      std::uint32_t ticks = 0;
      bool waited = false;
      while (signal->wait_until_recording(waited)) {
        std::chrono::milliseconds pause{};
        {
          auto notetaker = weak.lock();
          if (!notetaker) return;
          pause = notetaker->status_loop_turn(ticks);
        }
        std::this_thread::sleep_for(pause);
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

void RecordingSignal::set(bool recording) {
  {
    std::lock_guard lock(mutex_);
    recording_ = recording;
  }
  changed_.notify_all();
}

void RecordingSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool RecordingSignal::wait_until_recording(bool& waited) {
  std::unique_lock lock(mutex_);
  waited = !recording_ && !closed_;
  changed_.wait(lock, [this] { return recording_ || closed_; });
  return !closed_;
}

}  // namespace orvak::notetaker
