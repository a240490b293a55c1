#pragma once
// One line of a meeting transcript, as the notes store keeps it: who spoke ("me" or "them")
// and when, in milliseconds from the start of the recording.

#include <cstdint>
#include <string>

namespace orvak::notetaker::process {

struct TranscriptSegment {
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  bool operator==(const TranscriptSegment&) const = default;
};

}  // namespace orvak::notetaker::process
