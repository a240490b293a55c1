/*
 * Owns the microphone stream and the recordings made from it, moving between idle, recording and
 * stopping. A recording opens the stream if needed, starts the recorder and later collects its
 * samples; the stream then stays open or is closed after a delay, depending on the mode. Locks
 * nest in the order state, stream open, recorder, then recorder-started and carried samples, and
 * new code must keep that order to avoid a deadlock. Generation counters let a sleeping close or a
 * stop in progress notice that it has been overtaken.
 */
#include "managers/audio/manager.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_toolkit/audio/pulse_devices.h"
#include "log/log.h"
#include "managers/audio/log_target.h"
#include "managers/audio/mic_level.h"
#include "overlay/overlay.h"
#include "settings/settings.h"
#include "utils/duration_text.h"

namespace orvak::managers::audio {

namespace {
using Clock = std::chrono::steady_clock;
using Kind = RecordingState::Kind;
// The rate of the recordings the manager hands on.
constexpr int64_t kLostSamplesPerSecond = 16000;

// A monotonic time as a plain integer, so it fits an atomic and does not jump with the wall clock.
// The loss time built from it uses 0 for "not lost".
int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
}  // namespace

// Lengthens a recording of 1 to 15999 samples to 20000 with silence at the end: 8000 samples gain
// 12000 zeros, while 16000 stay as they are. An empty one stays empty, so silence is not passed
// off as a recording.
void pad_short_recording(std::vector<float>& samples) {
  if (!samples.empty() && samples.size() < 16000) samples.resize(20000, 0.0f);
}

AudioRecordingManager::AudioRecordingManager(std::shared_ptr<shell::AppHandle> app,
                                             std::shared_ptr<StreamSampleSink> sink, ManagerHooks hooks,
                                             MicrophoneMode mode)
    : app_(std::move(app)),
      stream_sample_sink_(std::move(sink)),
      hooks_(std::move(hooks)),
      mode_(mode),
      mute_journal_(mute_journal_file(app_->app_data_dir())) {}

AudioRecordingManager::~AudioRecordingManager() {
  std::lock_guard lock(recorder_mutex_);
  if (recorder_) recorder_->close();
}

Result<std::shared_ptr<AudioRecordingManager>> AudioRecordingManager::create(std::shared_ptr<shell::AppHandle> app,
                                                                             std::shared_ptr<StreamSampleSink> sink,
                                                                             ManagerHooks hooks) {
  // The settings are read before the app pointer is moved into the manager below.
  auto s = settings::get_settings(*app);
  MicrophoneMode mode = s.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand;
  std::shared_ptr<AudioRecordingManager> m(
      new AudioRecordingManager(std::move(app), std::move(sink), std::move(hooks), mode));
  m->undo_mute_left_by_earlier_run();
  if (mode == MicrophoneMode::AlwaysOn) {
    // In always-on mode a microphone that cannot be opened makes creation fail, whereas on-demand
    // mode does not touch the device here.
    if (auto st = m->start_microphone_stream(); !st) {
      return fail(fmt::format("Failed to initialize recording manager: {}", st.error()));
    }
  }
  return m;
}

MicrophoneMode AudioRecordingManager::mode() const {
  std::lock_guard lock(mode_mutex_);
  return mode_;
}

// Takes the stream lock, so code that already holds it must read stream_open_ directly.
bool AudioRecordingManager::stream_is_open() const {
  std::lock_guard lock(stream_open_mutex_);
  return stream_open_;
}

// Copies the values under the lock, so the caller can use them after the recorder is replaced or
// closed.
AudioRecordingManager::RecorderView AudioRecordingManager::recorder_view() const {
  std::lock_guard lock(recorder_mutex_);
  RecorderView v;
  if (!recorder_) return v;
  v.present = true;
  v.vad_frame_size = recorder_->vad_frame_size();
  v.selected_channel = recorder_->selected_channel();
  if (recorder_->device()) v.device_name = recorder_->device()->name;
  return v;
}

MuteState AudioRecordingManager::mute_state() const {
  std::lock_guard lock(mute_mutex_);
  return mute_state_;
}

// The atomic flag spares the lock when nothing is recorded. The binding can still be empty if the
// recording ends between the two reads.
std::optional<std::string> AudioRecordingManager::recording_binding() const {
  if (!is_recording_.load()) return std::nullopt;
  std::lock_guard lock(binding_mutex_);
  return active_binding_;
}

// The caller holds state_mutex_, which guards state_; the binding and the flag are copies for
// readers that do not take that lock.
void AudioRecordingManager::set_recording_binding(RecordingState next) {
  bool recording = next.kind == Kind::Recording;
  std::optional<std::string> binding = recording ? std::optional<std::string>(next.binding_id) : std::nullopt;
  state_ = std::move(next);
  {
    std::lock_guard lock(binding_mutex_);
    active_binding_ = std::move(binding);
  }
  // The flag is set after the binding, so a reader that sees a new recording also finds its
  // binding.
  is_recording_.exchange(recording);
}

// The caller holds recorder_mutex_. A missing recorder does not count as dead.
bool AudioRecordingManager::recorder_dead_locked() const {
  return recorder_ && (recorder_->stream_failed() || recorder_->worker_finished());
}

// ---- The recorder -------------------------------------------------------------------------

Result<std::unique_ptr<AudioRecorder>> AudioRecordingManager::create_audio_recorder(settings::VadBackend backend,
                                                                                     std::optional<uint16_t> channel) {
  // Nothing here touches recorder_, so a detector that fails to build leaves the present recorder
  // in use.
  auto built = audio_toolkit::vad::create_voice_activity_detector(backend, hooks_.vad_model_path);
  if (!built) return fail(built.error());
  const audio_toolkit::vad::VadFrameCounts counts = built->counts;
  auto recorder = std::make_unique<AudioRecorder>();
  auto shared = std::make_shared<audio_toolkit::vad::SharedVad>(std::move(built->vad));
  recorder->with_vad(std::move(shared), counts.frame_size, counts.hangover, counts.long_hangover);
  recorder->with_selected_channel(channel);
  // The level callback holds the app weakly and drops levels once the app is gone.
  std::weak_ptr<shell::AppHandle> app = app_;
  recorder->with_level_callback([app](float level) {
    if (!overlay::OVERLAY_ENABLED.load(std::memory_order_relaxed)) return;
    if (auto a = app.lock()) emit_mic_level(*a, level);
  });
  // The callback has its own share of the sink, which therefore lives at least as long as the
  // recorder's callback.
  std::shared_ptr<StreamSampleSink> sink = stream_sample_sink_;
  recorder->with_sample_callback([sink](std::span<const float> samples) {
    if (sink) sink->push_stream_samples(samples);
  });
  return recorder;
}

// The caller holds recorder_mutex_. An existing recorder is kept even if the settings now differ;
// channel and detector changes have their own methods below.
Status<> AudioRecordingManager::ensure_recorder_locked(const settings::AppSettings& s) {
  if (recorder_) return done;
  auto r = create_audio_recorder(s.vad_backend, s.selected_channel);
  if (!r) return fail(r.error());
  recorder_ = std::move(*r);
  return done;
}

Status<> AudioRecordingManager::ensure_recorder() {
  auto s = settings::get_settings(*app_);
  std::lock_guard lock(recorder_mutex_);
  return ensure_recorder_locked(s);
}

// ---- The stream ---------------------------------------------------------------------------

void AudioRecordingManager::note_microphone_lost() { microphone_lost_at_ns_.store(steady_now_ns()); }

void AudioRecordingManager::undo_mute() {
  std::lock_guard lock(mute_mutex_);
  // Sound comes back only if this manager muted the output and it was not muted before, so a mute
  // the user had set stays.
  if (mute_state_.did_mute && mute_state_.prev_muted == false) (void)unmute_noted_locked(mute_state_.muted_output);
  mute_state_.did_mute = false;
}

// Does nothing for a healthy open stream, and otherwise opens it or closes and reopens it. Calling
// it before each recording is therefore also the check that the device still works.
Status<> AudioRecordingManager::start_microphone_stream() {
  std::lock_guard open_lock(stream_open_mutex_);
  if (stream_open_) {
    // Reading the request also clears it, so one microphone change causes one reopen.
    bool reopen = reopen_requested_.exchange(false);
    if (!reopen) {
      std::lock_guard lock(recorder_mutex_);
      // stream_open_ alone is not enough: it remains true when the device disappears and the
      // recorder's worker ends.
      if (!recorder_dead_locked()) {
        log::trace(kLogTarget, "Microphone stream already active");
        return done;
      }
    }
    log::warn(kLogTarget, "Microphone stream is no longer running (device disconnected?); reopening");
    undo_mute();
    {
      std::lock_guard lock(recorder_mutex_);
      if (recorder_) recorder_->close();
    }
    {
      std::lock_guard lock(recorder_started_mutex_);
      recorder_started_ = false;
    }
    // Marked closed before the new attempt, so a failed open is not mistaken for a running stream.
    stream_open_ = false;
    // The cached device may be the one that went away.
    invalidate_cached_microphone(device_cache_);
  }
  return open_stream_locked(settings::get_settings(*app_));
}

// The caller holds stream_open_mutex_ and has made sure the stream is closed. The device is
// resolved, the recorder is built if there is none, and the open is tried at most twice.
Status<> AudioRecordingManager::open_stream_locked(const settings::AppSettings& s0) {
  auto t0 = Clock::now();
  undo_mute();
  settings::AppSettings s = s0;
  auto t = Clock::now();
  DeviceResolution res = resolve_input_device(device_cache_, s);
  auto device_resolve = Clock::now() - t;
  t = Clock::now();
  {
    std::lock_guard lock(recorder_mutex_);
    if (auto st = ensure_recorder_locked(s); !st) return fail(st.error());
  }
  auto vad_ensure = Clock::now() - t;
  t = Clock::now();
  {
    std::lock_guard lock(recorder_mutex_);
    auto opened = recorder_->open(res.device);
    if (!opened) {
      log::warn(kLogTarget, "Recorder open failed ({}); re-resolving device and retrying once", opened.error().text());
      // The first attempt may have used a cached device that no longer exists; without this the
      // second would resolve to the same one.
      invalidate_cached_microphone(device_cache_);
      res = resolve_input_device(device_cache_, s);
      opened = recorder_->open(res.device);
      if (!opened) return fail(fmt::format("Failed to open recorder: {}", opened.error().text()));
    }
    log::debug(kLogTarget, "mic stream breakdown: device_resolve={} vad_ensure={} open={}", duration_text(device_resolve),
               duration_text(vad_ensure), duration_text(Clock::now() - t));
  }
  stream_open_ = true;
  // Reached after a successful open, so a missing microphone is forgotten once the default is
  // actually in use, and not when opening failed too.
  if (res.missing_name) {
    bool cleared = false;
    settings::update_settings(*app_, [&](settings::AppSettings& now) {
      // The user may have picked another microphone while the stream was opening. The selection is
      // cleared only if it is still the missing one, and the event is sent only in that case.
      if (now.selected_microphone == res.missing_name) {
        now.selected_microphone.reset();
        cleared = true;
      }
    });
    if (cleared) {
      app_->emit("settings-changed",
                 nlohmann::json{{"setting", "selected_microphone"}, {"value", "Default"}}.dump());
    }
  }
  log::info(kLogTarget, "Microphone stream initialized in {}", duration_text(Clock::now() - t0));
  return done;
}

// The caller holds stream_open_mutex_. If the recorder is still started, its samples are set aside
// for stop_recording to put in front of what follows.
void AudioRecordingManager::close_stream_locked() {
  undo_mute();
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) {
      std::lock_guard started_lock(recorder_started_mutex_);
      if (recorder_started_) {
        auto samples = recorder_->stop();
        if (samples && !samples->empty()) {
          log::warn(kLogTarget, "Microphone closed under a recording; keeping {} samples", samples->size());
          std::lock_guard carried(carried_mutex_);
          // Appended and not assigned, since one recording can lose its stream more than once.
          carried_samples_.insert(carried_samples_.end(), samples->begin(), samples->end());
        }
        recorder_started_ = false;
      }
      recorder_->close();
    }
  }
  stream_open_ = false;
  log::debug(kLogTarget, "Microphone stream stopped");
}

void AudioRecordingManager::stop_microphone_stream() {
  std::lock_guard open_lock(stream_open_mutex_);
  if (!stream_open_) return;
  close_stream_locked();
}

// ---- Recordings ---------------------------------------------------------------------------

Result<Receiver<orvak::audio_toolkit::audio::Unit>> AudioRecordingManager::try_start_recording(const std::string& binding_id,
                                                                                uint8_t mode) {
  // The state lock is held to the end, so two starts cannot overlap. The state changes after the
  // recorder has started, which leaves it idle on each early return.
  std::lock_guard state_lock(state_mutex_);
  if (state_.kind != Kind::Idle) return fail("Already recording");
  // Cancels a waiting idle close. That thread checks the counter under the same state lock, so it
  // either closes the stream before this call or skips.
  idle_generation_.fetch_add(1);
  if (auto st = start_microphone_stream(); !st) {
    log::error(kLogTarget, "Failed to open microphone stream: {}", st.error());
    return fail(st.error());
  }
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return fail("Recorder not available");
  auto rx = recorder_->start(mode);
  if (!rx) return fail(fmt::format("Failed to start recorder: {}", rx.error().text()));
  const uint64_t readiness = readiness_generation_.fetch_add(1) + 1;
  {
    std::lock_guard started(recorder_started_mutex_);
    recorder_started_ = true;
  }
  {
    std::lock_guard carried(carried_mutex_);
    // Samples left from an earlier recording must not end up in front of this one.
    carried_samples_.clear();
  }
  microphone_lost_at_ns_.store(0);
  {
    std::lock_guard rm(recording_mode_mutex_);
    recording_mode_ = mode;
  }
  uint64_t w = watchdog_generation_.fetch_add(1) + 1;
  set_recording_binding(RecordingState::recording(binding_id));
  try {
    // The thread holds a strong pointer, so the manager lives until the watchdog returns. A
    // recording goes on even when the thread cannot be started.
    std::thread([self = shared_from_this(), w, readiness] {
      pthread_setname_np(pthread_self(), "orvak-mic-watch");
      run_microphone_watchdog(self, w, readiness);
    }).detach();
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "Could not start the microphone watchdog: {}", e.what());
  }
  log::debug(kLogTarget, "Recording requested for binding {}", binding_id);
  return std::move(*rx);
}

// The lazy setting wins with 30 seconds, then audio feedback gives 1.2 seconds, otherwise the
// close is due at once. In always-on mode nothing is scheduled.
void AudioRecordingManager::schedule_idle_close_for_mode(const settings::AppSettings& s) {
  if (mode() != MicrophoneMode::OnDemand) return;
  using namespace std::chrono_literals;
  schedule_idle_microphone_close(s.lazy_stream_close ? 30000ms : s.audio_feedback ? 1200ms : 0ms);
}

// The caller passes the cancel generation it read earlier; a different value later means a
// cancellation. No value is returned for a cancelled recording or a binding that is not recording,
// while a failed recorder with nothing carried over gives an empty vector.
std::optional<std::vector<float>> AudioRecordingManager::stop_recording(const std::string& binding_id,
                                                                        uint64_t captured) {
  readiness_generation_.fetch_add(1);
  {
    std::lock_guard state_lock(state_mutex_);
    if (state_.kind != Kind::Recording || state_.binding_id != binding_id) return std::nullopt;
    // The stopping state keeps new recordings out while the state lock is released for the wait
    // and the collection below.
    set_recording_binding(RecordingState::stopping());
  }
  auto s = settings::get_settings(*app_);
  if (s.extra_recording_buffer_ms > 0) {
    log::debug(kLogTarget, "Extra recording buffer: sleeping {}ms before stopping", s.extra_recording_buffer_ms);
    auto end = Clock::now() + std::chrono::milliseconds(s.extra_recording_buffer_ms);
    // Sleeps in slices of at most 25 ms so that a cancellation is noticed soon: a buffer of 60 ms
    // takes about 25, 25 and 10.
    while (Clock::now() < end) {
      if (cancel_generation_.load() != captured) {
        log::debug(kLogTarget, "Recording stop cancelled during extra buffer");
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(25), end - Clock::now()));
    }
  }
  std::vector<float> samples;
  // Cleared first, so a failed stop does not report the count of the recording before.
  dropped_last_recording_.store(0);
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) {
      auto r = recorder_->stop();
      if (r) {
        dropped_last_recording_.store(recorder_->dropped_in_last_recording());
        samples = std::move(*r);
      } else {
        log::error(kLogTarget, "stop() failed: {}", r.error().text());
      }
    } else {
      log::error(kLogTarget, "Recorder not available");
    }
  }
  // What was said after the microphone went is not in the recording: counted as lost, so that
  // the user is told the recording is not whole.
  if (const int64_t lost_at = microphone_lost_at_ns_.exchange(0); lost_at != 0) {
    const auto gone = std::chrono::nanoseconds(steady_now_ns() - lost_at);
    // A gap of 2500 ms counts as 2500 * 16000 / 1000 = 40000 samples. The minimum of 1 makes even
    // a gap below a millisecond count as a loss.
    const auto missing = static_cast<uint64_t>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(gone).count() * kLostSamplesPerSecond / 1000));
    dropped_last_recording_.fetch_add(missing);
    log::warn(kLogTarget, "The microphone went away {} before the end of the recording; keeping what it recorded before",
              duration_text(gone));
  }
  std::vector<float> carried;
  {
    std::lock_guard lock(carried_mutex_);
    carried.swap(carried_samples_);
  }
  if (!carried.empty()) {
    log::info(kLogTarget, "Recording kept {} samples from before a microphone reopen", carried.size());
    // The carried samples are older and must come first: 3000 carried and 5000 from the last
    // stream give 8000 in the order spoken.
    carried.insert(carried.end(), samples.begin(), samples.end());
    samples.swap(carried);
  }
  {
    std::lock_guard started(recorder_started_mutex_);
    recorder_started_ = false;
  }
  {
    std::lock_guard state_lock(state_mutex_);
    // Idle comes after the samples are taken out, because a new recording clears the carried ones
    // and restarts the recorder.
    set_recording_binding(RecordingState::idle());
  }
  schedule_idle_close_for_mode(s);
  // The cancellation is tested after the cleanup, so a cancelled recording also returns to idle
  // and gets its idle close scheduled.
  if (cancel_generation_.load() != captured) {
    log::debug(kLogTarget, "Recording stop cancelled; discarding captured samples");
    return std::nullopt;
  }
  pad_short_recording(samples);
  return samples;
}

void AudioRecordingManager::cancel_recording() {
  readiness_generation_.fetch_add(1);
  // Raised before the state is looked at, so a stop already under way sees it and discards its
  // samples.
  cancel_generation_.fetch_add(1);
  {
    std::lock_guard state_lock(state_mutex_);
    if (state_.kind == Kind::Idle) return;
    // The stopping thread finishes the recorder and the state itself; stopping the recorder here
    // as well would interfere with it.
    if (state_.kind == Kind::Stopping) {
      log::debug(kLogTarget, "Cancellation requested while recording is stopping");
      return;
    }
    set_recording_binding(RecordingState::idle());
  }
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) (void)recorder_->stop();
  }
  {
    std::lock_guard lock(carried_mutex_);
    carried_samples_.clear();
  }
  {
    std::lock_guard started(recorder_started_mutex_);
    recorder_started_ = false;
  }
  // Without the lazy setting the stream is closed in this call, with no delay for a feedback sound
  // as after a normal stop.
  if (mode() == MicrophoneMode::OnDemand) {
    auto s = settings::get_settings(*app_);
    if (s.lazy_stream_close) {
      schedule_idle_microphone_close(std::chrono::seconds(30));
    } else {
      stop_microphone_stream();
    }
  }
}

void AudioRecordingManager::schedule_idle_microphone_close(std::chrono::milliseconds delay) {
  // A later schedule or use of the microphone outdates this one: if the close waits with
  // generation 7 and a recording raises it to 8, the close is skipped.
  uint64_t g = idle_generation_.fetch_add(1) + 1;
  // A weak pointer, so a 30-second wait does not keep the manager alive.
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  try {
    std::thread([weak, delay, g] {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      auto self = weak.lock();
      if (!self) return;
      // Held through the close, so no recording can start between the check and the closing of its
      // stream.
      std::lock_guard state_lock(self->state_mutex_);
      if (self->idle_generation_.load() != g || self->state_.kind != Kind::Idle) {
        log::trace(kLogTarget, "Idle microphone close skipped: the microphone was used since");
        return;
      }
      log::info(kLogTarget, "Closing idle microphone stream after {}", duration_text(delay));
      self->stop_microphone_stream();
    }).detach();
  } catch (const std::system_error& e) {
    // The stream then stays open until the next close request.
    log::warn(kLogTarget, "Could not start the idle-close thread: {}", e.what());
  }
}

// ---- Settings reactions -------------------------------------------------------------------

Status<> AudioRecordingManager::update_mode(MicrophoneMode next) {
  // The new mode is stored after its stream work, so a failed open leaves the old mode in force.
  // Asking for the current mode changes nothing.
  MicrophoneMode current = mode();
  if (current == MicrophoneMode::OnDemand && next == MicrophoneMode::AlwaysOn) {
    idle_generation_.fetch_add(1);
    if (auto st = start_microphone_stream(); !st) return st;
  } else if (current == MicrophoneMode::AlwaysOn && next == MicrophoneMode::OnDemand) {
    bool idle;
    {
      std::lock_guard state_lock(state_mutex_);
      idle = state_.kind == Kind::Idle;
    }
    // A recording in progress keeps its stream; when it stops, the on-demand mode stored below
    // gets the idle close scheduled.
    if (idle) {
      idle_generation_.fetch_add(1);
      stop_microphone_stream();
    }
  }
  std::lock_guard lock(mode_mutex_);
  mode_ = next;
  return done;
}

Status<> AudioRecordingManager::update_selected_device() {
  // Dropped even when the stream is closed, so the next open looks the device up again.
  invalidate_cached_microphone(device_cache_);
  std::lock_guard state_lock(state_mutex_);
  if (state_.kind != Kind::Idle) {
    log::info(kLogTarget, "Microphone changed during a dictation; switching once it ends");
    // The open stream stays with the old microphone until the next start_microphone_stream sees
    // this request.
    reopen_requested_.store(true);
    return done;
  }
  if (stream_is_open()) {
    idle_generation_.fetch_add(1);
    stop_microphone_stream();
    return start_microphone_stream();
  }
  return done;
}

Status<> AudioRecordingManager::update_selected_channel(std::optional<uint16_t> channel) {
  std::lock_guard state_lock(state_mutex_);
  if (state_.kind != Kind::Idle) return fail("Cannot change the input channel while recording");
  // The caller has not stored the new channel yet, so the settings still hold the one to return
  // to.
  std::optional<uint16_t> previous = settings::get_settings(*app_).selected_channel;
  bool was_open = stream_is_open();
  if (was_open) {
    idle_generation_.fetch_add(1);
    stop_microphone_stream();
  }
  {
    std::lock_guard lock(recorder_mutex_);
    // The channel is set while the stream is closed. With no recorder yet there is nothing to set,
    // as a later one takes its channel from the settings.
    if (recorder_) recorder_->with_selected_channel(channel);
  }
  if (was_open) {
    if (auto st = start_microphone_stream(); !st) {
      std::lock_guard lock(recorder_mutex_);
      // Puts the recorder back in line with the setting, which the caller leaves alone on failure;
      // the stream stays closed.
      if (recorder_) recorder_->with_selected_channel(previous);
      return st;
    }
  }
  return done;
}

Status<> AudioRecordingManager::update_vad_backend(settings::VadBackend backend) {
  std::lock_guard state_lock(state_mutex_);
  if (state_.kind != Kind::Idle) return fail("Cannot change the VAD backend while recording");
  auto s = settings::get_settings(*app_);
  // Built before anything is closed, so a detector that cannot be loaded leaves the running stream
  // undisturbed.
  auto fresh = create_audio_recorder(backend, s.selected_channel);
  if (!fresh) return fail(fresh.error());
  bool was_open = stream_is_open();
  idle_generation_.fetch_add(1);
  if (was_open) stop_microphone_stream();
  std::unique_ptr<AudioRecorder> old;
  {
    std::lock_guard lock(recorder_mutex_);
    // The old recorder is kept until the new one has proved that it can open the microphone.
    old = std::exchange(recorder_, std::move(*fresh));
  }
  if (was_open) {
    if (auto st = start_microphone_stream(); !st) {
      {
        std::lock_guard lock(recorder_mutex_);
        // The failed recorder is closed before the old one takes its place and tries the device
        // again.
        if (recorder_) recorder_->close();
        recorder_ = std::move(old);
      }
      if (auto again = start_microphone_stream(); !again) {
        log::error(kLogTarget, "Failed to restore microphone stream after VAD backend change failed: {}", again.error());
      }
      // Reported as a failure even if the old recorder is running again, so the caller does not
      // store the new backend.
      return fail(fmt::format("Failed to reopen microphone with {} VAD: {}", audio_toolkit::vad::vad_backend_display(backend),
                              st.error()));
    }
  }
  log::info(kLogTarget, "VAD backend changed to {}", audio_toolkit::vad::vad_backend_display(backend));
  return done;
}

}  // namespace orvak::managers::audio
