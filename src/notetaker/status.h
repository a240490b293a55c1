#pragma once
// The notetaker's status payload ("notetaker-status").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvak::notetaker {

enum class RecorderState { idle, recording };

// A meeting whose transcript is being made.
struct ProcessingInfo {
  std::string meeting_id;
  std::string title;
  float progress = 0;
};

struct NotetakerStatus {
  RecorderState state = RecorderState::idle;
  std::optional<std::string> meeting_id;
  std::optional<std::string> title;
  std::int64_t elapsed_ms = 0;
  float mic_level = 0;
  float system_level = 0;
  std::vector<ProcessingInfo> processing;
  std::optional<std::int64_t> auto_stop_at_ms;
  bool paused = false;
};

// Compact JSON in field order; a level or progress that is not finite is written as null.
std::string serialize_notetaker_status(const NotetakerStatus& status);

}  // namespace orvak::notetaker
