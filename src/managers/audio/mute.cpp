// Muting the system output while a dictation records.
#include <thread>

#include "audio_feedback/feedback.h"
#include "audio_toolkit/audio/pulse_devices.h"
#include "log/log.h"
#include "managers/audio/log_target.h"
#include "managers/audio/manager.h"
#include "settings/settings.h"

namespace orvak::managers::audio {

namespace {

std::string debug_text(const std::optional<bool>& b) {
  if (!b) return "None";
  return *b ? "Some(true)" : "Some(false)";
}
}  // namespace

std::optional<OutputMuteAnswer> query_system_mute() {
  auto name = orvak::audio_toolkit::audio::pulse::default_sink_name();
  if (!name || name->empty()) return std::nullopt;
  auto info = orvak::audio_toolkit::audio::pulse::sink_info(*name);
  if (!info) return std::nullopt;
  return OutputMuteAnswer{*name, info->muted};
}

void set_system_mute(bool mute) {
  auto name = orvak::audio_toolkit::audio::pulse::default_sink_name();
  if (!name || name->empty()) return;
  (void)orvak::audio_toolkit::audio::pulse::set_sink_mute(*name, mute);
}

void AudioRecordingManager::apply_mute_while_recording(std::optional<uint64_t> for_generation) {
  auto s = settings::get_settings(*app_);
  if (!s.mute_while_recording) return;
  bool meeting = hooks_.meeting_recording && hooks_.meeting_recording();
  std::lock_guard open_lock(stream_open_mutex_);
  std::lock_guard lock(mute_mutex_);
  if (mute_state_.did_mute || !stream_open_) return;
  // A stop ends the generation before it starts the restore, and the restore takes this lock:
  // checked here, a recording that has ended is never muted behind the restore's back.
  if (for_generation && readiness_generation_.load() != *for_generation) {
    log::debug(kLogTarget, "Mute skipped: the recording has ended");
    return;
  }
  // A mute an earlier run left is undone first: taken for the user's, it would stay for good.
  undo_left_mute_locked();
  auto answer = query_system_mute();
  if (!meeting && answer && !answer->muted) {
    mute_state_.prev_muted = false;
    mute_state_.prev_volume.reset();
    // Noted before the mute: a crash after it leaves the note for the next run to undo it.
    if (auto noted = mute_journal_.note_muting(answer->output); !noted) {
      log::warn(kLogTarget, "Mute skipped: cannot note which output is muted ({})", noted.error());
      return;
    }
    // The output muted now is the one unmuted later, whatever the default is by then. Tried
    // once more should a busy server fail the first call, as the unmute is.
    namespace pulse = orvak::audio_toolkit::audio::pulse;
    Status<> muted = pulse::set_sink_mute(answer->output, true);
    if (!muted) muted = pulse::set_sink_mute(answer->output, true);
    if (muted) {
      mute_state_.did_mute = true;
      mute_state_.muted_output = answer->output;
    } else {
      mute_journal_.clear();
    }
    log::debug(kLogTarget, "Mute applied (prev_muted={}, prev_volume={})", debug_text(mute_state_.prev_muted), "None");
    return;
  }
  std::optional<bool> seen;
  if (answer) seen = answer->muted;
  log::debug(kLogTarget, "Mute skipped (prev_muted={}, call_recording={})", debug_text(seen), meeting);
}

bool AudioRecordingManager::unmute_noted_locked(const std::string& output) {
  namespace pulse = orvak::audio_toolkit::audio::pulse;
  // Unmuted at once (one call to the server, as the mute was), and once more should the busy
  // server fail the first: the sound must come back. An output that is gone for now (a headset
  // unplugged) keeps the note until it is back.
  Status<> unmuted = pulse::set_sink_mute(output, false);
  if (!unmuted) unmuted = pulse::set_sink_mute(output, false);
  if (!unmuted) {
    log::warn(kLogTarget, "Cannot unmute {}: {}", output, unmuted.error());
    return false;
  }
  mute_journal_.clear();
  return true;
}

void AudioRecordingManager::undo_left_mute_locked() {
  if (mute_state_.did_mute) return;  // this run's own mute, undone by its own rule
  auto output = mute_journal_.noted_output();
  if (!output) return;
  if (unmute_noted_locked(*output))
    log::info(kLogTarget, "Unmuted {}, which an earlier run muted while recording and never unmuted", *output);
}

void AudioRecordingManager::undo_mute_left_by_earlier_run() {
  std::lock_guard lock(mute_mutex_);
  undo_left_mute_locked();
}

void restore_after_recording_stop(std::shared_ptr<AudioRecordingManager> manager) {
  bool waited = false;
  {
    std::unique_lock lock(manager->mute_mutex_);
    MuteState& m = manager->mute_state_;
    if (m.did_mute) {
      if (m.prev_muted == false) (void)manager->unmute_noted_locked(m.muted_output);
      m.did_mute = false;
      log::debug(kLogTarget, "Mute removed (restored prev_muted={})", debug_text(m.prev_muted));
      waited = true;
    } else {
      manager->undo_left_mute_locked();
    }
  }
  if (waited) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  audio_feedback::FeedbackEnv env;
  env.app = &manager->app();
  audio_feedback::play_feedback_sound(env, true);
}

}  // namespace orvak::managers::audio
