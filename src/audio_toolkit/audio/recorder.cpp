/*
 * Drives a capture worker thread from the caller's side, sending commands over one channel and
 * receiving answers over reply channels created per request. open() keeps a healthy worker or
 * replaces a failed one, and stores the new thread and its channel only after the worker has
 * reported a good start. start() and stop() then depend on that channel, and close() shuts the
 * worker down and joins it. The members have no lock of their own, so calls on one recorder must
 * not overlap.
 */
#include "audio_toolkit/audio/recorder.h"

#include <pthread.h>

#include "audio_toolkit/audio/log_target.h"
#include "audio_toolkit/audio/pulse_devices.h"
#include "log/log.h"

namespace orvak::audio_toolkit::audio {

namespace {

RecorderError not_open() { return {RecorderErrorKind::other, "Recorder is not open"}; }
}  // namespace

// The worker reports a failed start as plain text, so the kind has to be read from the wording.
RecorderErrorKind open_error_kind(std::string_view text) {
  return is_permission_denied_error(text) ? RecorderErrorKind::permission_denied : RecorderErrorKind::other;
}

AudioRecorder::AudioRecorder()
    : config_cache_(std::make_shared<ConfigCache>()), stream_failed_(std::make_shared<std::atomic<bool>>(false)) {}

AudioRecorder::~AudioRecorder() {
  cmd_tx_.reset();
  // Destroying a joinable std::thread would end the program. The worker can outlive this object
  // because its arguments are its own copies or shared pointers.
  if (worker_.joinable()) worker_.detach();
}

// The settings are copied to a worker when open() starts it; a change made later reaches the next
// worker, not the running one.
AudioRecorder& AudioRecorder::with_vad(std::shared_ptr<vad::SharedVad> vad, size_t frame_size, size_t hangover,
                                       size_t streaming_hangover) {
  setup_.vad = std::move(vad);
  setup_.vad_frame_size = frame_size;
  setup_.hangover_frames = hangover;
  setup_.streaming_hangover_frames = streaming_hangover;
  return *this;
}

AudioRecorder& AudioRecorder::with_selected_channel(std::optional<uint16_t> channel) {
  selected_channel_ = channel;
  return *this;
}

AudioRecorder& AudioRecorder::with_level_callback(LevelCallback cb) {
  setup_.level_callback = std::make_shared<LevelCallback>(std::move(cb));
  return *this;
}

AudioRecorder& AudioRecorder::with_sample_callback(SampleCallback cb) {
  setup_.sample_callback = std::make_shared<SampleCallback>(std::move(cb));
  return *this;
}

Status<RecorderError> AudioRecorder::open(std::optional<AudioDevice> device) {
  if (worker_.joinable()) {
    // worker_done_ can be read without a null check here: it is stored together with worker_, and
    // close() clears it after joining.
    if (!stream_failed_->load() && !worker_done_->load()) return done;
    log::warn(kLogTarget, "Capture stream failed; rebuilding microphone stream");
    close();
  }
  // Cleared after close() has joined the old worker, which shares this flag and could otherwise
  // set it again.
  stream_failed_->store(false);
  auto [cmd_tx, cmd_rx] = make_channel<Cmd>();
  auto [init_tx, init_rx] = make_channel<Status<>>();

  if (!device) {
    auto def = pulse::default_source_name();
    if (!def) log::warn(kLogTarget, "Could not ask the audio server for its default input: {}", def.error());
    if (!def || def->empty()) return fail(RecorderError{RecorderErrorKind::not_found, "No input device found"});
    // With no microphone left (one unplugged mid-dictation), the server falls back to the
    // monitor of an output: that is the computer's own sound, never a microphone, and a
    // dictation recording it would capture system audio without a word.
    if (auto info = pulse::source_info(*def); info && info->is_monitor) {
      log::warn(kLogTarget, "The default input {} is the sound of the output {}, not a microphone; not recording it",
                *def, info->monitor_of);
      return fail(RecorderError{RecorderErrorKind::not_found, "No input device found"});
    }
    device = AudioDevice{def.value(), def.value()};
  }

  RecorderWorkerArgs args{selected_channel_, std::move(init_tx), std::move(cmd_rx), *device,
                          config_cache_,     stream_failed_,     setup_,               dropped_last_,
                          stats_last_};
  // A fresh flag for this worker, set after its function returns, so that the end of an earlier
  // worker cannot be taken for the end of this one.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([args = std::move(args), finished]() mutable {
    pthread_setname_np(pthread_self(), "orvak-recorder");
    run_recorder_worker(std::move(args));
    finished->store(true);
  });

  // Every wait inside the worker's start-up is bounded, so this wait is too.
  Status<> report = fail("");
  // If the worker ends without reporting, its sender goes with it and the wait ends with a status
  // other than message.
  RecvStatus st = init_rx.recv_until(std::chrono::steady_clock::time_point::max(), report);
  if (st == RecvStatus::message && report.ok()) {
    device_ = std::move(device);
    cmd_tx_ = std::move(cmd_tx);
    // Assigning to a joinable std::thread would end the program, so the old one is let go first.
    if (worker_.joinable()) worker_.detach();
    worker_ = std::move(worker);
    worker_done_ = std::move(finished);
    return done;
  }
  // Reached only when the start failed; the local thread must be joined before it goes out of
  // scope.
  worker.join();
  if (st == RecvStatus::message) {
    std::string text = report.error();
    // Braces evaluate left to right, so the kind is worked out before the text is moved away.
    return fail(RecorderError{open_error_kind(text), std::move(text)});
  }
  return fail(RecorderError{RecorderErrorKind::other,
                            std::string("Failed to initialize microphone worker: ") + kRecvOnClosed});
}

// Returns as soon as the command is queued; the caller waits on the receiver if it needs to know
// that audio flows. The time of sending travels with the command.
Result<Receiver<Unit>, RecorderError> AudioRecorder::start(uint8_t mode) {
  if (!cmd_tx_) return fail(not_open());
  auto [reply, rx] = make_channel<Unit>();
  if (!cmd_tx_.send(cmd::Start{std::move(reply), std::chrono::steady_clock::now(), mode})) {
    return fail(RecorderError{RecorderErrorKind::none, kSendOnClosed});
  }
  return std::move(rx);
}

Result<std::vector<float>, RecorderError> AudioRecorder::stop() {
  if (!cmd_tx_) return fail(not_open());
  auto [reply, rx] = make_channel<std::vector<float>>();
  if (!cmd_tx_.send(cmd::Stop{std::move(reply)})) return fail(RecorderError{RecorderErrorKind::none, kSendOnClosed});
  // Blocks until the worker hands over the samples. If it ends first, the reply channel closes and
  // the call fails instead of hanging.
  auto samples = rx.recv();
  if (!samples) return fail(RecorderError{RecorderErrorKind::none, kRecvOnClosed});
  return std::move(*samples);
}

// Can be repeated: without a channel or thread the first two steps do nothing. The join comes
// before worker_done_ is dropped, so open() afterwards finds no worker at all.
void AudioRecorder::close() {
  if (cmd_tx_) {
    cmd_tx_.send(cmd::Shutdown{});
    cmd_tx_.reset();
  }
  if (worker_.joinable()) worker_.join();
  worker_done_.reset();
  device_.reset();
}

}  // namespace orvak::audio_toolkit::audio
