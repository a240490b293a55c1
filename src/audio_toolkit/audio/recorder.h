#pragma once
// The microphone recorder: one worker thread per opened microphone, driven only through a
// command channel. open() starts the worker and waits until it captures; a recording runs from
// start() to stop(), which hands back its 16 kHz mono samples; close() ends the worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio_toolkit/audio/capture_processor.h"
#include "audio_toolkit/audio/capture_stream.h"
#include "audio_toolkit/audio/input_config.h"
#include "audio_toolkit/vad/vad.h"
#include "utils/channel.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::audio {

// While a test holds this point (utils/hold_point.h), recorders' workers do not look at their
// capture rings.
inline constexpr const char* kDrainHoldPoint = "recorder_ring_drain";

enum class RecorderErrorKind { none, not_found, permission_denied, other };

struct RecorderError {
  RecorderErrorKind kind = RecorderErrorKind::other;
  std::string message;
  const std::string& text() const { return message; }
};

namespace cmd {
struct Start {
  Sender<Unit> reply;
  std::chrono::steady_clock::time_point sent_at;
  uint8_t mode = 1;  // 0 ungated, 1 gated, 2 gated with the long (live preview) hangover
};
struct Stop {
  Sender<std::vector<float>> reply;
};
struct Shutdown {};
}  // namespace cmd
using Cmd = std::variant<cmd::Start, cmd::Stop, cmd::Shutdown>;

// How the capture path kept up during one recording: what the ring lost, how far behind the
// worker fell (the most the ring held), what the audio server handed on in one callback and the
// longest waits of the callback's thread and of the worker between two looks at the ring.
struct RecordingStats {
  uint64_t dropped_samples = 0;
  uint64_t peak_ring_fill = 0;  // samples
  uint64_t largest_delivery = 0;  // samples
  uint64_t ring_capacity = 0;  // samples
  uint32_t sample_rate = 0;
  std::chrono::nanoseconds worst_callback_gap{0};
  std::chrono::nanoseconds worst_worker_gap{0};
  // The most the worker held copied out of the ring but not yet processed (samples).
  uint64_t peak_backlog = 0;
};

struct SharedRecordingStats {
  mutable std::mutex mutex;
  RecordingStats stats;
  RecordingStats get() const {
    std::lock_guard lock(mutex);
    return stats;
  }
  void set(const RecordingStats& s) {
    std::lock_guard lock(mutex);
    stats = s;
  }
};

// What the worker is handed when it starts (all shared with the recorder or moved in).
struct RecorderWorkerArgs {
  std::optional<uint16_t> selected_channel;
  Sender<Status<>> init_tx;
  Receiver<Cmd> cmd_rx;
  AudioDevice device;
  std::shared_ptr<ConfigCache> config_cache;
  std::shared_ptr<std::atomic<bool>> stream_failed;
  RecorderSetup setup;
  // Samples the capture ring dropped during the recording that ended last (set before its
  // samples are sent).
  std::shared_ptr<std::atomic<uint64_t>> dropped_last = std::make_shared<std::atomic<uint64_t>>(0);
  // The figures of the recording that ended last, set with dropped_last.
  std::shared_ptr<SharedRecordingStats> stats_last = std::make_shared<SharedRecordingStats>();
};

void run_recorder_worker(RecorderWorkerArgs args);

class AudioRecorder {
public:
  AudioRecorder();
  // Without close() the worker ends by itself at its next wait; it is not joined.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  AudioRecorder& with_vad(std::shared_ptr<vad::SharedVad> vad, size_t frame_size, size_t hangover_frames,
                          size_t streaming_hangover_frames);
  AudioRecorder& with_selected_channel(std::optional<uint16_t> channel);
  AudioRecorder& with_level_callback(LevelCallback cb);
  AudioRecorder& with_sample_callback(SampleCallback cb);

  // Makes sure a healthy worker runs on the device (the server's default source when none is
  // given). A worker that is running and healthy is kept, whatever device is given.
  Status<RecorderError> open(std::optional<AudioDevice> device);
  // The receiver yields one message once audio flows into the recording; it closes without
  // one when a stop, another start or the end of the worker comes first.
  Result<Receiver<Unit>, RecorderError> start(uint8_t mode);
  Result<std::vector<float>, RecorderError> stop();
  void close();

  bool is_open() const { return cmd_tx_.operator bool(); }
  const std::optional<AudioDevice>& device() const { return device_; }
  bool stream_failed() const { return stream_failed_->load(); }
  // A worker was started and has ended by itself (it is not joined yet).
  bool worker_finished() const { return worker_done_ && worker_done_->load(); }
  const std::optional<uint16_t>& selected_channel() const { return selected_channel_; }
  size_t vad_frame_size() const { return setup_.vad_frame_size; }
  // Microphone samples lost (a stalled or bursting device) in the recording that stop() ended last.
  uint64_t dropped_in_last_recording() const { return dropped_last_->load(); }
  RecordingStats last_recording_stats() const { return stats_last_->get(); }

private:
  std::shared_ptr<std::atomic<uint64_t>> dropped_last_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<SharedRecordingStats> stats_last_ = std::make_shared<SharedRecordingStats>();
  std::optional<uint16_t> selected_channel_;
  Sender<Cmd> cmd_tx_;
  std::shared_ptr<ConfigCache> config_cache_;
  std::shared_ptr<std::atomic<bool>> stream_failed_;
  std::optional<AudioDevice> device_;
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> worker_done_;
  RecorderSetup setup_;
};

// The kind an open error gets from the worker's text.
RecorderErrorKind open_error_kind(std::string_view text);

}  // namespace orvak::audio_toolkit::audio
