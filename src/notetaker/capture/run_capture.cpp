#include "notetaker/capture/run_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "log/log.h"

namespace orvak::notetaker::capture {
namespace {

constexpr float kSoundThreshold = 0.06f;
constexpr auto kChunkWait = std::chrono::milliseconds(200);
constexpr auto kFillEvery = std::chrono::milliseconds(500);

// The computer's sound comes from the monitor source of the default output device.
std::string system_notice(const std::string& cause) {
  return fmt::format(
      "Couldn't record the computer's sound ({}). Only your microphone was recorded. The computer's sound is "
      "recorded from the monitor source of your output device: check that PulseAudio (or PipeWire's PulseAudio "
      "service) is running and that \"pactl list short sources\" lists a \".monitor\" source.",
      cause);
}

constexpr off_t kReserveBytes = 256 * 1024;

class Reserve {
public:
  explicit Reserve(std::filesystem::path path) : path_(std::move(path)) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int made = fd < 0 ? errno : ::posix_fallocate(fd, 0, kReserveBytes);
    if (fd >= 0) ::close(fd);
    if (made != 0) {
      error_ = made;
      release();
    }
  }
  ~Reserve() { release(); }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;
  void release() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // Whether the disk has not even the room kept back for the end of a meeting.
  bool disk_full() const { return error_ == ENOSPC || error_ == EDQUOT; }
  int error() const { return error_; }

private:
  std::filesystem::path path_;
  int error_ = 0;
};

// A recording that cannot begin tells its starter why, and leaves no track file behind.
Result<CaptureOutcome> refuse_start(CaptureJob& job, const std::string& error) {
  std::error_code ec;
  std::filesystem::remove(job.folder / "me.wav", ec);
  std::filesystem::remove(job.folder / "them.wav", ec);
  job.report.send(OpenReport{fail(error)});
  return fail(error);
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

std::string write_failure_notice(bool disk_full, std::uint64_t recorded_ms, const std::string& error) {
  const std::uint64_t seconds = recorded_ms / 1000;
  const std::string at = fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  if (disk_full)
    return fmt::format(
        "The disk is full, so the recording stopped at {}. Everything recorded until then is kept; free some space "
        "before the next recording.",
        at);
  return fmt::format("The recording stopped at {} because it could not be written ({}). Everything recorded until "
                     "then is kept.",
                     at, error);
}

Status<> process_capture_chunk(const CaptureChunk& chunk, CaptureLevels& levels, MicMeter& meter, ChannelWriter& me,
                               ChannelWriter* them, std::int64_t now_ms) {
  const bool has_samples = !chunk.samples.empty();
  if (chunk.channel == CaptureChannel::Me) {
    if (has_samples) {
      if (auto level = meter.meter.push(chunk.samples)) levels.mic_level.store(*level, std::memory_order_relaxed);
      if (chunk_loudness(chunk.samples) >= kSoundThreshold) {
        levels.last_mic_sound_ms.store(now_ms, std::memory_order_relaxed);
      }
    }
    return me.write(chunk.samples, chunk.captured_at);
  }
  if (has_samples) {
    const float l = chunk_loudness(chunk.samples);
    levels.system_level.store(l, std::memory_order_relaxed);
    if (l >= kSoundThreshold) levels.last_system_sound_ms.store(now_ms, std::memory_order_relaxed);
  } else {
    levels.system_level.store(0.0f, std::memory_order_relaxed);
  }
  if (them) return them->write(chunk.samples, chunk.captured_at);
  return done;
}

bool captured_while_recording(const CaptureChunk& chunk, const CaptureClock& clock) {
  if (chunk.captured_at) return clock.position_of(*chunk.captured_at).has_value();
  return !clock.is_paused();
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
  // The starter gave up waiting for the devices: no files for a recording nobody keeps.
  if (!job.report.receiver_alive()) {
    stop_streams();
    return fail("the start was given up before the tracks were created");
  }
  // Room kept back on the disk while the meeting records: when the disk fills up, freeing it
  // lets the tracks be finished and the meeting's row be written.
  Reserve reserve(job.folder / kReserveName);
  if (reserve.error() != 0)
    log::warn(kLogTarget, "Notetaker: no room could be kept back on the disk for the end of the meeting: {}",
              std::strerror(reserve.error()));
  // A track that cannot even take its header on a full disk: the start is refused with that
  // reason (not left to time out as if the microphone never opened).
  auto cannot_create = [&](const std::string& error) {
    stop_streams();
    reserve.release();
    const bool disk_full = reserve.disk_full() || error.find(std::strerror(ENOSPC)) != std::string::npos ||
                           error.find(std::strerror(EDQUOT)) != std::string::npos;
    if (disk_full) {
      log::error(kLogTarget, "Notetaker: the meeting was not started, the disk is full ({})", error);
      return refuse_start(job, kDiskFullAtStart);
    }
    log::error(kLogTarget, "Notetaker: the meeting was not started, its track could not be created: {}", error);
    return refuse_start(job, fmt::format("The recording could not be created: {}", error));
  };
  auto me = ChannelWriter::create(me_path, mic_rate, shared.clock, shared.me_live);
  if (!me) return cannot_create(me.error());
  std::optional<ChannelWriter> them;
  if (system_stream) {
    auto created = ChannelWriter::create(them_path, system_rate, shared.clock, shared.them_live);
    if (!created) return cannot_create(created.error());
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
  // A track that cannot be written (a full disk) ends the recording: going on would only lose
  // more, while what is on disk so far stays a valid recording.
  Status<> written = done;
  auto note_write = [&](Status<> st) {
    if (!st && written) written = std::move(st);
  };
  while (!shared.stop->load() && written) {
    RecvStatus got = chunks.recv_for(kChunkWait, chunk);
    if (got == RecvStatus::closed) break;  // every stream has ended
    // Judged by when the chunk was captured (or arrives), not before the wait: sound after a
    // pause pressed while the loop waited must not reach the track.
    if (got == RecvStatus::message && captured_while_recording(chunk, *shared.clock)) {
      note_write(process_capture_chunk(chunk, levels, meter, *me, them_writer, job.wall_clock()));
    }
    const auto now = shared.clock->now();
    if (now - last_fill > kFillEvery) {
      // A loopback of silence delivers nothing at all: keep its track in step anyway.
      if (them_writer) note_write(them_writer->keep_in_step());
      levels.system_level.store(0.0f, std::memory_order_relaxed);
      last_fill = now;
    }
  }

  stop_streams();
  while (written && chunks.try_recv(chunk) == RecvStatus::message) {
    if (captured_while_recording(chunk, *shared.clock))
      note_write(process_capture_chunk(chunk, levels, meter, *me, them_writer, job.wall_clock()));
  }

  const auto duration = shared.clock->elapsed();
  const bool disk_full = me->disk_full() || (them && them->disk_full());
  reserve.release();
  if (!written) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    notice = write_failure_notice(disk_full, static_cast<std::uint64_t>(ms), written.error());
    log::error(kLogTarget, "Notetaker: the recording stopped, a track could not be written: {}", written.error());
    shared.stop->store(true);  // the notetaker stops the meeting as the user would
  }
  // After a full disk the tracks are finished with what reached them; the error of the part
  // that did not fit is already known.
  // Both tracks end where the recording ended: the clock moves on while the first track is
  // written out (a busy disk can take a while), and the second must not grow by that.
  if (auto st = me->finish(duration); !st && !disk_full) return fail(st.error());
  if (them) {
    if (auto st = them->finish(duration); !st && !disk_full) return fail(st.error());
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
