#pragma once
// Where the speech is in a 16 kHz mono track, by frame energy alone: a threshold that adapts
// to the track, short gaps bridged, short blips dropped, long speech split at its quietest
// frame into pieces of at most about 25 s, and 200 ms of context on each side of every piece.

#include <cstddef>
#include <span>
#include <vector>

namespace orvak::notetaker::process {

struct SpeechRegion {
  size_t start = 0;  // sample index, inclusive
  size_t end = 0;    // sample index, exclusive
  bool operator==(const SpeechRegion&) const = default;
};

inline constexpr size_t kRegionFrame = 480;        // 30 ms at 16 kHz
inline constexpr size_t kRegionPadding = 3200;     // 200 ms
inline constexpr size_t kBridgedGapFrames = 26;    // 780 ms
inline constexpr size_t kShortestRegionFrames = 13;
inline constexpr size_t kLongestRegionFrames = 833;
inline constexpr size_t kSplitSearchFrom = 416;
inline constexpr size_t kSplitSearchTo = 832;
inline constexpr float kThresholdFloor = 0.008f;

// Regions in ascending order; none for a buffer shorter than one frame.
std::vector<SpeechRegion> find_speech_regions(std::span<const float> samples);

}  // namespace orvak::notetaker::process
