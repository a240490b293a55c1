#pragma once
// The records one meeting's capture shares with the rest of the notetaker: which track a
// chunk belongs to, the levels and last-sound times, the open report and the outcome.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::notetaker::capture {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::notetaker::capture";

enum class CaptureChannel { Me = 0, Them = 1 };

struct CaptureChunk {
  CaptureChannel channel = CaptureChannel::Me;
  std::vector<float> samples;  // mono, at the producing stream's rate
  // When its first sample was captured, as the device's stream tells; none: placed by when it
  // reaches the capture thread.
  std::optional<std::chrono::steady_clock::time_point> captured_at;
};

// Read and written without ordering constraints by the capture thread, the meter and status
// threads and the pause command.
struct CaptureLevels {
  std::atomic<std::int64_t> last_mic_sound_ms{0};     // UTC epoch ms
  std::atomic<std::int64_t> last_system_sound_ms{0};  // UTC epoch ms
  std::atomic<float> mic_level{0.0f};                 // 0..1
  std::atomic<float> system_level{0.0f};              // 0..1
};

// The one message the capture sends its starter: the devices are open and both files exist,
// or why the microphone could not be opened.
struct OpenReport {
  Status<> status = done;
};

struct CaptureOutcome {
  std::filesystem::path me_path;
  std::optional<std::filesystem::path> them_path;  // absent without a system track
  std::optional<std::string> notice;               // why the computer's sound is missing
  std::uint64_t duration_ms = 0;                   // the clock's elapsed time, truncated
};

}  // namespace orvak::notetaker::capture
