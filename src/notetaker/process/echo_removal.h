#pragma once
// Removing the microphone lines that only repeat, at the same time, what the computer's sound
// said: a remote sentence picked up again by the microphone stays once, under "them".

#include <string>
#include <string_view>
#include <vector>

#include "notetaker/store/records.h"

namespace orvak::notetaker::process {

using store::TranscriptSegment;

inline constexpr std::int64_t kEchoSlackMs = 1000;
inline constexpr float kEchoWordShare = 0.6f;

// The words of a text: fully lower-cased (Unicode rules, context included), split at every
// character that is neither alphabetic nor numeric; no empty words.
std::vector<std::string> words_of(std::string_view text);

// The `me` segments that are not echoes of a `them` segment, in their order.
std::vector<TranscriptSegment> drop_echo_segments(std::vector<TranscriptSegment> me,
                                                  const std::vector<TranscriptSegment>& them);

}  // namespace orvak::notetaker::process
