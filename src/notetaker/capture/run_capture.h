#pragma once
// The body of a meeting's capture thread: opens the microphone and the computer's sound,
// writes me.wav and them.wav in step with the recording clock, hands the samples to the live
// transcript and publishes the levels, until the stop flag is raised.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_toolkit/audio/level_meter.h"
#include "notetaker/capture/capture_clock.h"
#include "notetaker/capture/capture_devices.h"
#include "notetaker/capture/capture_types.h"
#include "notetaker/capture/channel_writer.h"
#include "notetaker/capture/live_buffer.h"
#include "utils/channel.h"
#include "utils/result.h"

namespace orvak::notetaker::capture {

inline constexpr const char* kNoMicrophone = "No microphone found";
inline constexpr const char* kNoOutputNotice = "No audio output device found; only your microphone was recorded.";
inline constexpr const char* kDiskFullAtStart =
    "The disk is full, so the meeting could not be recorded. Free some space, then start it again.";
// The file in a recording's folder that holds disk space back while the meeting records.
inline constexpr const char* kReserveName = ".reserve";

// UTC epoch milliseconds (the last-sound times); tests inject their own.
using WallClockMs = std::function<std::int64_t()>;
std::int64_t wall_clock_ms();

// What the recording keeps of its capture and shares with the other threads.
struct CaptureShared {
  // Raised by the stop, or by the capture itself when it cannot go on (a track that cannot be
  // written): the recording is then to be stopped as if the user had.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CaptureLevels> levels = std::make_shared<CaptureLevels>();
  std::shared_ptr<CaptureClock> clock;  // created, and so started, by the starter
  std::shared_ptr<LiveBuffer> me_live = std::make_shared<LiveBuffer>();
  std::shared_ptr<LiveBuffer> them_live = std::make_shared<LiveBuffer>();
};

struct CaptureJob {
  Sender<OpenReport> report;  // exactly one message (none when the starter gave up first)
  std::filesystem::path folder;
  CaptureShared shared;
  WallClockMs wall_clock = wall_clock_ms;
};

Result<CaptureOutcome> run_capture(CaptureDevices& devices, CaptureJob job);

// The microphone's level meter with its partial window.
struct MicMeter {
  explicit MicMeter(uint32_t rate) : meter(rate) {}
  audio_toolkit::audio::LevelMeter meter;
};

// One chunk into the levels and its track (a missing them writer discards system chunks); the
// track's write error.
Status<> process_capture_chunk(const CaptureChunk& chunk, CaptureLevels& levels, MicMeter& meter,
                               ChannelWriter& me, ChannelWriter* them, std::int64_t now_ms);

// Whether a chunk belongs to the recording: captured outside a pause, or, without a capture
// time, arriving outside one.
bool captured_while_recording(const CaptureChunk& chunk, const CaptureClock& clock);

// The notice of a recording that stopped because a track could not be written; `disk_full`
// when the disk was full.
std::string write_failure_notice(bool disk_full, std::uint64_t recorded_ms, const std::string& error);

// min(4 × RMS, 1) in single precision; NaN gives 1.
float chunk_loudness(const std::vector<float>& samples);

}  // namespace orvak::notetaker::capture
