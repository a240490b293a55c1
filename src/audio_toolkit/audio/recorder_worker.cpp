// The recorder's worker thread: opens the capture stream, reports once, then copies the ring
// into its backlog, feeds the backlog to the capture processor and obeys Start, Stop and
// Shutdown until told to end.

#include <fmt/format.h>

#include <thread>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/log_target.h"
#include "log/log.h"
#include "utils/duration_text.h"
#include "utils/hold_point.h"

namespace orvak::audio_toolkit::audio {

namespace {
using clock = std::chrono::steady_clock;
constexpr auto kCommandWait = std::chrono::milliseconds(10);
constexpr auto kPauseTimeout = std::chrono::seconds(2);

uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

class Worker {
public:
  Worker(RecorderWorkerArgs& args, CaptureStream stream, std::unique_ptr<CaptureProcessor> processor,
         std::shared_ptr<CaptureControl> control)
      : args_(args),
        stream_(std::move(stream)),
        processor_(std::move(processor)),
        control_(std::move(control)),
        step_(std::max<size_t>(stream_.sample_rate / 20, 1)) {
    backlog_.reserve(2 * static_cast<size_t>(stream_.sample_rate));
  }

  void run() {
    while (true) {
      // A test holds the worker away from its ring, as a stalled worker would be: the ring
      // fills up and drops what comes, and the worker still counts what it dropped.
      const bool held = utils::hold_point_held(kDrainHoldPoint);
      Cmd command;
      RecvStatus st =
          idle() || held ? args_.cmd_rx.recv_for(kCommandWait, command) : args_.cmd_rx.try_recv(command);
      while (st == RecvStatus::message) {
        if (!handle(std::move(command))) return;
        st = args_.cmd_rx.try_recv(command);
      }
      if (st == RecvStatus::closed) return;
      if (!held) take_from_ring();
      process_step(!recording_);
      take_dropped(recording_);
      if (args_.stream_failed->load() && !stream_error_reported_) {
        log::error(kLogTarget, "Microphone backend reported a stream error; it will be rebuilt");
        stream_error_reported_ = true;
      }
    }
  }

  ~Worker() {
    // The processor goes before the stream so a pending first-samples sender closes first.
    processor_.reset();
  }

private:
  size_t backlog_size() const { return backlog_.size() - head_; }
  bool idle() const { return backlog_size() == 0 && stream_.consumer.available() == 0; }

  // Copies everything the ring holds into the worker's own backlog. Nothing slower than this
  // copy happens between two looks at the ring: the processing (resampling, the detector, a
  // live preview) works on the backlog one step at a time, so a slow step or a worker that is
  // behind real time on a busy machine never lets the ring fill up. Returns how many samples
  // were copied.
  size_t take_from_ring() {
    const auto now = clock::now();
    if (recording_ && last_look_) worst_gap_ = std::max(worst_gap_, now - *last_look_);
    last_look_ = now;
    size_t n = stream_.consumer.available();
    if (n == 0) return 0;
    auto [a, b] = stream_.consumer.peek(n);
    backlog_.insert(backlog_.end(), a.begin(), a.end());
    backlog_.insert(backlog_.end(), b.begin(), b.end());
    stream_.consumer.release(n);
    if (recording_) peak_backlog_ = std::max<uint64_t>(peak_backlog_, backlog_size());
    return n;
  }

  // Processes one step of the backlog (all of it when discarding); returns how many samples.
  size_t process_step(bool discard) {
    const size_t n = discard ? backlog_size() : std::min(backlog_size(), step_);
    if (n == 0) return 0;
    processor_->process_chunk(discard, std::span<const float>(backlog_.data() + head_, n));
    head_ += n;
    if (head_ == backlog_.size()) {
      backlog_.clear();
      head_ = 0;
    } else if (head_ >= backlog_.size() / 2) {
      backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return n;
  }

  void take_dropped(bool count) {
    uint64_t d = control_->dropped_samples.exchange(0);
    if (!count || d == 0) return;
    dropped_total_ = saturating_add(dropped_total_, d);
    if (!dropped_warned_) {
      log::warn(kLogTarget, "Microphone capture ring dropped {} samples; continuing the active recording", d);
      dropped_warned_ = true;
    }
  }

  // False when the worker must end.
  bool handle(Cmd&& command) {
    if (auto* s = std::get_if<cmd::Start>(&command)) {
      on_start(*s);
      return true;
    }
    if (auto* s = std::get_if<cmd::Stop>(&command)) return on_stop(*s);
    control_->pause_requested = true;  // Shutdown
    return false;
  }

  void on_start(cmd::Start& s) {
    log::debug(kLogTarget, "Cmd::Start processed {} after send; capture begins with {} samples",
               duration_text(clock::now() - s.sent_at),
               stream_.consumer.available() == 0 ? "the next available" : "the in-flight");
    control_->dropped_samples = 0;
    control_->peak_fill = 0;
    control_->largest_delivery = 0;
    control_->worst_callback_gap_ns = 0;
    CaptureProcessor& p = *processor_;
    p.start_requested_at = clock::now();
    p.first_samples_tx = std::move(s.reply);
    dropped_total_ = 0;
    dropped_warned_ = false;
    worst_gap_ = {};
    last_look_.reset();
    peak_backlog_ = 0;
    p.gating_mode = s.mode;
    p.samples.clear();
    p.meter.reset();
    p.frame_resampler.reset();
    if (s.mode != 0 && p.setup.vad) {
      std::lock_guard lock(p.setup.vad->mutex);
      p.setup.vad->detector->set_hangover(s.mode == 2 ? p.setup.streaming_hangover_frames : p.setup.hangover_frames);
      p.setup.vad->detector->reset();
    }
    recording_ = true;
  }

  bool on_stop(cmd::Stop& s) {
    take_dropped(true);
    CaptureProcessor& p = *processor_;
    p.first_samples_tx.reset();
    p.start_requested_at.reset();
    control_->paused = false;
    control_->pause_requested = true;
    // Only copying while the callback is asked to pause: the wait for its answer is bounded by
    // the callback alone, however much of the backlog is still to be processed.
    auto t0 = clock::now();
    bool acknowledged = false;
    while (!(acknowledged = control_->paused.load())) {
      if (clock::now() - t0 >= kPauseTimeout) break;
      if (take_from_ring() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!acknowledged) {
      log::warn(kLogTarget, "Timed out waiting for the microphone callback to pause");
      args_.stream_failed->store(true);
    }
    take_from_ring();
    while (process_step(false) > 0) {
    }
    take_dropped(true);
    p.frame_resampler.flush([&p](std::span<const float> frame) { p.push_frame(frame); });
    if (p.gating_mode != 0 && p.setup.vad) {
      std::optional<vad::VadStats> stats;
      {
        std::lock_guard lock(p.setup.vad->mutex);
        stats = p.setup.vad->detector->stats();
      }
      if (stats) {
        log::debug(kLogTarget,
                   "VAD at stop: withheld tail {} frames (~{}ms, {} voiced), in_speech={}, onset_counter={}, "
                   "hangover_counter={}",
                   stats->withheld_frames, stats->withheld_frames * p.setup.vad_frame_size * 1000 / 16000,
                   stats->withheld_voiced_frames, stats->in_speech, stats->onset_counter, stats->hangover_counter);
      }
    }
    if (dropped_total_ > 0) {
      log::warn(kLogTarget, "Active recording completed after dropping {} microphone samples", dropped_total_);
    }
    args_.dropped_last->store(dropped_total_);
    args_.stats_last->set(RecordingStats{dropped_total_, control_->peak_fill.load(), control_->largest_delivery.load(),
                                         stream_.consumer.capacity(), stream_.sample_rate,
                                         std::chrono::nanoseconds(control_->worst_callback_gap_ns.load()), worst_gap_,
                                         peak_backlog_});
    std::vector<float> out = std::move(p.samples);
    p.samples = {};
    if (acknowledged) {
      control_->paused = false;
      control_->pause_requested = false;
    }
    s.reply.send(std::move(out));
    s.reply.reset();
    if (!acknowledged) return false;
    recording_ = false;
    return true;
  }

  RecorderWorkerArgs& args_;
  CaptureStream stream_;
  std::unique_ptr<CaptureProcessor> processor_;
  std::shared_ptr<CaptureControl> control_;
  size_t step_;
  // Samples copied out of the ring and not yet processed: backlog_[head_ ..].
  std::vector<float> backlog_;
  size_t head_ = 0;
  bool recording_ = false;
  uint64_t dropped_total_ = 0;
  bool dropped_warned_ = false;
  bool stream_error_reported_ = false;
  std::optional<clock::time_point> last_look_;
  clock::duration worst_gap_{};
  uint64_t peak_backlog_ = 0;
};

}  // namespace

void run_recorder_worker(RecorderWorkerArgs args) {
  auto control = std::make_shared<CaptureControl>();
  auto stream = build_capture_stream(args.device, *args.config_cache, args.selected_channel, control,
                                     args.stream_failed);
  if (!stream) {
    {
      std::lock_guard lock(args.config_cache->mutex);
      args.config_cache->entry.reset();
    }
    log::error(kLogTarget, "{}", stream.error());
    args.init_tx.send(fail(stream.error()));
    return;
  }
  args.init_tx.send(done);
  args.init_tx.reset();
  uint32_t rate = stream->sample_rate;
  auto frame = args.setup.vad
                   ? std::chrono::nanoseconds(static_cast<int64_t>(args.setup.vad_frame_size) * 1'000'000'000 / 16000)
                        : std::chrono::nanoseconds(std::chrono::milliseconds(30));
  auto resampler = FrameResampler::create(rate, frame);
  if (!resampler) {
    // Only a zero frame size or rate gets here; the recorder refuses both before.
    log::error(kLogTarget, "{}", resampler.error());
    return;
  }
  auto processor = std::make_unique<CaptureProcessor>(std::move(resampler.value()), rate);
  processor->setup = args.setup;
  Worker worker(args, std::move(stream.value()), std::move(processor), std::move(control));
  worker.run();
}

}  // namespace orvak::audio_toolkit::audio
