#include "notetaker/capture/run_capture.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "log/log.h"

namespace orvak::notetaker::capture {
namespace {

constexpr float kSoundThreshold = 0.06f;
constexpr auto kChunkWait = std::chrono::milliseconds(200);
constexpr auto kFillEvery = std::chrono::milliseconds(500);

std::string system_notice(const std::string& cause) {
  return fmt::format(
      "Couldn't record the computer's sound ({}). Only your microphone was recorded. The computer's sound is "
      "recorded from the monitor source of your output device: check that PulseAudio (or PipeWire's PulseAudio "
      "service) is running and that the output device is connected.",
      cause);
}

}  // namespace

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

float chunk_loudness(const std::vector<float>& samples) {
  float sum = -0.0f;
  for (float x : samples) sum += x * x;
  float l = 4.0f * std::sqrt(sum / static_cast<float>(samples.size()));
  return std::isnan(l) ? 1.0f : std::min(l, 1.0f);
}

void process_capture_chunk(const CaptureChunk& chunk, CaptureLevels& levels, MicMeter& meter, ChannelWriter& me,
                           ChannelWriter* them, std::int64_t now_ms) {
  const bool has_samples = !chunk.samples.empty();
  if (chunk.channel == CaptureChannel::Me) {
    if (has_samples) {
      if (auto level = meter.meter.push(chunk.samples)) levels.mic_level.store(*level, std::memory_order_relaxed);
      if (chunk_loudness(chunk.samples) >= kSoundThreshold) {
        levels.last_mic_sound_ms.store(now_ms, std::memory_order_relaxed);
      }
    }
    (void)me.write(chunk.samples);  // a failed write loses this chunk only
    return;
  }
  if (has_samples) {
    const float l = chunk_loudness(chunk.samples);
    levels.system_level.store(l, std::memory_order_relaxed);
    if (l >= kSoundThreshold) levels.last_system_sound_ms.store(now_ms, std::memory_order_relaxed);
  } else {
    levels.system_level.store(0.0f, std::memory_order_relaxed);
  }
  if (them) (void)them->write(chunk.samples);
}

Result<CaptureOutcome> run_capture(CaptureDevices& devices, CaptureJob job) {
  CaptureShared& shared = job.shared;
  auto [sender, chunks] = make_channel<CaptureChunk>();

  auto mic_device = devices.default_microphone();
  if (!mic_device) {
    job.report.send(OpenReport{fail(kNoMicrophone)});
    return fail(kNoMicrophone);
  }
  auto mic = devices.open(*mic_device, CaptureChannel::Me, sender);
  if (!mic) {
    std::string error = fmt::format("Could not open the microphone: {}", mic.error());
    job.report.send(OpenReport{fail(error)});
    return fail(error);
  }
  std::unique_ptr<CaptureStream> mic_stream = std::move(mic->stream);
  const uint32_t mic_rate = mic->sample_rate;

  std::unique_ptr<CaptureStream> system_stream;
  uint32_t system_rate = 0;
  std::optional<std::string> notice;
  if (auto output = devices.default_output(); !output) {
    notice = kNoOutputNotice;
  } else if (auto system = devices.open(*output, CaptureChannel::Them, sender); !system) {
    log::warn(kLogTarget, "Notetaker: system audio unavailable: {}", system.error());
    notice = system_notice(system.error());
  } else {
    system_stream = std::move(system->stream);
    system_rate = system->sample_rate;
  }
  sender.reset();  // only the open streams hold senders now

  auto stop_streams = [&] {
    mic_stream.reset();
    system_stream.reset();
  };
  const auto me_path = job.folder / "me.wav";
  const auto them_path = job.folder / "them.wav";
  auto me = ChannelWriter::create(me_path, mic_rate, shared.clock, shared.me_live);
  if (!me) {
    stop_streams();
    return fail(me.error());
  }
  std::optional<ChannelWriter> them;
  if (system_stream) {
    auto created = ChannelWriter::create(them_path, system_rate, shared.clock, shared.them_live);
    if (!created) {
      stop_streams();
      return fail(created.error());
    }
    them.emplace(std::move(created.value()));
  }

  job.report.send(OpenReport{});  // the starter may have given up waiting: nothing to do then
  log::info(kLogTarget, "Notetaker recording: mic {} Hz, system {}", mic_rate,
            them ? fmt::format("{} Hz", system_rate) : std::string("off"));

  MicMeter meter(mic_rate);
  CaptureLevels& levels = *shared.levels;
  ChannelWriter* them_writer = them ? &*them : nullptr;
  auto last_fill = shared.clock->now();
  CaptureChunk chunk;
  while (!shared.stop->load()) {
    RecvStatus got = chunks.recv_for(kChunkWait, chunk);
    if (got == RecvStatus::closed) break;  // every stream has ended
    // Judged when the chunk arrives, not before the wait: sound after a pause pressed while
    // the loop waited must not reach the track.
    if (got == RecvStatus::message && !shared.clock->is_paused()) {
      process_capture_chunk(chunk, levels, meter, *me, them_writer, job.wall_clock());
    }
    const auto now = shared.clock->now();
    if (now - last_fill > kFillEvery) {
      // A loopback of silence delivers nothing at all: keep its track in step anyway.
      if (them_writer) (void)them_writer->pad_to_clock();
      levels.system_level.store(0.0f, std::memory_order_relaxed);
      last_fill = now;
    }
  }

  stop_streams();
  while (chunks.try_recv(chunk) == RecvStatus::message) {
    if (!shared.clock->is_paused()) process_capture_chunk(chunk, levels, meter, *me, them_writer, job.wall_clock());
  }

  const auto duration = shared.clock->elapsed();
  if (auto st = me->finish(); !st) return fail(st.error());
  if (them) {
    if (auto st = them->finish(); !st) return fail(st.error());
  }
  CaptureOutcome outcome;
  outcome.me_path = me_path;
  if (them) outcome.them_path = them_path;
  outcome.notice = std::move(notice);
  outcome.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  return outcome;
}

}  // namespace orvak::notetaker::capture
