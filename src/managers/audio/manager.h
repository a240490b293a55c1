#pragma once
// The one long-lived owner of the dictation microphone: it keeps at most one recorder, opens
// and closes the microphone stream (at once in always-on mode, around each dictation on
// demand), starts and stops dictation recordings for a shortcut binding, watches the stream
// while a dictation records, mutes the system output while recording when asked to, and
// applies changed microphone settings to the running stream.
//
// Lock order, outer to inner: state -> stream_open -> (mute_state, recorder) -> the small
// per-field locks. `mode` is taken alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/vad/vad_factory.h"
#include "dictation_guard/dictation_guard.h"
#include "managers/audio/device_resolution.h"
#include "managers/audio/mute_journal.h"
#include "settings/enums.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::settings {
struct AppSettings;
}

namespace orvak::managers::audio {

using orvak::audio_toolkit::audio::AudioRecorder;

enum class MicrophoneMode { AlwaysOn, OnDemand };

struct RecordingState {
  enum class Kind { Idle, Recording, Stopping };
  Kind kind = Kind::Idle;
  std::string binding_id;  // while Recording

  static RecordingState idle() { return {}; }
  static RecordingState recording(std::string id) { return {Kind::Recording, std::move(id)}; }
  static RecordingState stopping() { return {Kind::Stopping, {}}; }
};

// What muting while recording changed.
struct MuteState {
  bool did_mute = false;
  std::optional<uint8_t> prev_volume;  // never set: the volume is not touched
  std::optional<bool> prev_muted;
  // The output that was muted; the undo unmutes this one even when the default changed since.
  std::string muted_output;
};

// Where the live preview receives the kept 16 kHz samples (the transcription manager).
class StreamSampleSink {
public:
  virtual ~StreamSampleSink() = default;
  virtual void push_stream_samples(std::span<const float> samples) = 0;
};

// What the manager needs of the rest of the application; the defaults serve the desktop.
struct ManagerHooks {
  // Where the Silero model file is.
  audio_toolkit::vad::ModelPathResolver vad_model_path = audio_toolkit::vad::resolve_vad_model_path;
  // Whether the notetaker records a meeting now (muting is skipped then).
  std::function<bool()> meeting_recording;
};

class AudioRecordingManager : public dictation_guard::DictationRecorder,
                              public std::enable_shared_from_this<AudioRecordingManager> {
public:
  // Reads the settings once; with always_on_microphone it opens the stream, and a failure is
  // "Failed to initialize recording manager: {}".
  static Result<std::shared_ptr<AudioRecordingManager>> create(std::shared_ptr<shell::AppHandle> app,
                                                               std::shared_ptr<StreamSampleSink> sink,
                                                               ManagerHooks hooks = {});
  ~AudioRecordingManager() override;

  Status<> start_microphone_stream();
  void stop_microphone_stream();
  Status<> ensure_recorder();
  Result<Receiver<orvak::audio_toolkit::audio::Unit>> try_start_recording(const std::string& binding_id, uint8_t mode);
  std::optional<std::vector<float>> stop_recording(const std::string& binding_id, uint64_t captured_cancel_generation);
  void cancel_recording();
  void schedule_idle_microphone_close(std::chrono::milliseconds delay);

  std::optional<std::string> recording_binding() const override;
  bool is_recording() const override { return is_recording_.load(); }
  // Microphone samples the recording that stop_recording ended last lost on the way (a device
  // that stalled, or delivered in one late burst, or went away: then the time from its loss
  // to the stop, at 16 kHz).
  uint64_t dropped_in_last_recording() const { return dropped_last_recording_.load(); }

  // Settings reactions (run them off the UI thread).
  Status<> update_mode(MicrophoneMode mode);
  Status<> update_selected_device();
  Status<> update_selected_channel(std::optional<uint16_t> channel);
  Status<> update_vad_backend(settings::VadBackend backend);

  // Muting while recording: applied once the first samples of a recording arrived, undone
  // by restore_after_recording_stop (or by any close or reopen of the stream). Given the
  // recording's readiness generation, nothing is muted once that recording has ended: the check
  // and the mute share the lock the restore takes, so a mute is either undone by the restore or
  // never made.
  void apply_mute_while_recording(std::optional<uint64_t> for_generation = std::nullopt);
  // Unmutes the output an earlier run muted while recording and never unmuted (it crashed or
  // was killed), as its note on disk says; nothing when no such note is left.
  void undo_mute_left_by_earlier_run();

  // Shared values other subsystems read without the manager's locks.
  uint64_t readiness_generation() const { return readiness_generation_.load(); }
  // Ends the current recording's generation: its readiness watch and watchdog stop acting
  // (no ready signal, start chime or mute) from here on, before the recorder itself stops.
  void end_readiness_generation() { readiness_generation_.fetch_add(1); }
  uint64_t cancel_generation() const { return cancel_generation_.load(); }
  uint64_t idle_generation() const { return idle_generation_.load(); }
  void bump_idle_generation() { idle_generation_.fetch_add(1); }
  MicrophoneMode mode() const;
  bool stream_is_open() const;
  // For the settings commands and diagnostics: a copy of what the recorder slot holds.
  struct RecorderView {
    bool present = false;
    size_t vad_frame_size = 0;
    std::optional<uint16_t> selected_channel;
    std::optional<std::string> device_name;
  };
  RecorderView recorder_view() const;
  MuteState mute_state() const;
  shell::AppHandle& app() const { return *app_; }

private:
  friend void run_microphone_watchdog(std::shared_ptr<AudioRecordingManager> manager, uint64_t generation,
                                      uint64_t readiness);
  friend void restore_after_recording_stop(std::shared_ptr<AudioRecordingManager> manager);

  AudioRecordingManager(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<StreamSampleSink> sink,
                        ManagerHooks hooks, MicrophoneMode mode);
  void set_recording_binding(RecordingState next);
  bool recorder_dead_locked() const;
  // The watchdog found the microphone gone and could not bring it back.
  void note_microphone_lost();
  void undo_mute();
  // The undo of a mute noted on disk, with mute_mutex_ held: the note goes once `output` is
  // audible again.
  bool unmute_noted_locked(const std::string& output);
  void undo_left_mute_locked();
  Status<> open_stream_locked(const settings::AppSettings& s);
  Status<> ensure_recorder_locked(const settings::AppSettings& s);
  void close_stream_locked();
  void schedule_idle_close_for_mode(const settings::AppSettings& s);
  Result<std::unique_ptr<AudioRecorder>> create_audio_recorder(settings::VadBackend backend,
                                                                std::optional<uint16_t> channel);

  std::shared_ptr<shell::AppHandle> app_;
  std::shared_ptr<StreamSampleSink> stream_sample_sink_;
  ManagerHooks hooks_;

  std::mutex state_mutex_;
  RecordingState state_;
  mutable std::mutex mode_mutex_;
  MicrophoneMode mode_;
  mutable std::mutex recorder_mutex_;
  std::unique_ptr<AudioRecorder> recorder_;
  mutable std::mutex stream_open_mutex_;
  bool stream_open_ = false;
  std::mutex recorder_started_mutex_;
  bool recorder_started_ = false;
  mutable std::mutex mute_mutex_;
  MuteState mute_state_;
  MuteJournal mute_journal_;  // under mute_mutex_
  std::atomic<uint64_t> idle_generation_{0};
  std::atomic<uint64_t> cancel_generation_{0};
  std::atomic<bool> is_recording_{false};
  std::atomic<uint64_t> dropped_last_recording_{0};
  // When the watchdog found this recording's microphone gone for good (steady-clock
  // nanoseconds), 0 while it is not.
  std::atomic<int64_t> microphone_lost_at_ns_{0};
  std::atomic<uint64_t> readiness_generation_{0};
  DeviceCache device_cache_;
  mutable std::mutex binding_mutex_;
  std::optional<std::string> active_binding_;
  std::mutex recording_mode_mutex_;
  uint8_t recording_mode_ = 0;
  std::mutex carried_mutex_;
  std::vector<float> carried_samples_;
  std::atomic<uint64_t> watchdog_generation_{0};
  std::atomic<bool> reopen_requested_{false};
};

// The watchdog thread's body (four checks a second while a dictation records); `readiness` is
// the recording's readiness generation.
void run_microphone_watchdog(std::shared_ptr<AudioRecordingManager> manager, uint64_t generation,
                             uint64_t readiness);
// The after-stop thread's body: undo the mute, wait 150 ms when it did, play the stop chime.
void restore_after_recording_stop(std::shared_ptr<AudioRecordingManager> manager);

// The system output's mute, on the server's default output.
struct OutputMuteAnswer {
  std::string output;  // the default output's name
  bool muted = false;
};
std::optional<OutputMuteAnswer> query_system_mute();
void set_system_mute(bool mute);

// Recordings shorter than one second are padded with zeros to 1.25 s (engines refuse very
// short input); an empty one stays empty.
void pad_short_recording(std::vector<float>& samples);

}  // namespace orvak::managers::audio
