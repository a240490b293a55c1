#pragma once
// Where the speech is in a 16 kHz mono track, by frame energy alone: a threshold that adapts
// to the track, short gaps bridged, short blips dropped, long speech split at its quietest
// frame into pieces of at most about 25 s, and 200 ms of context on each side of every piece.

#include <cstddef>
#include <cstdint>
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

// The energy of each 30 ms frame of a track that arrives in pieces of any size (the last frame
// may be short): what the regions are found from, without holding the track itself.
class FrameEnergies {
public:
  void push(std::span<const float> samples);
  size_t sample_count() const { return sample_count_; }
  // The energies of every frame so far, the short last one included.
  std::vector<float> finish();

private:
  std::vector<float> partial_;
  std::vector<float> energies_;
  size_t sample_count_ = 0;
};

// The regions of a track of `sample_count` samples from its frame energies (as FrameEnergies
// gives them): the same as find_speech_regions over the whole track.
std::vector<SpeechRegion> speech_regions_from_energies(std::vector<float> energy, size_t sample_count);

}  // namespace orvak::notetaker::process
