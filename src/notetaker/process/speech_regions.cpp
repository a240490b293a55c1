#include "notetaker/process/speech_regions.h"

#include <algorithm>
#include <cmath>

namespace orvak::notetaker::process {
namespace {

// Root mean square in single precision, squares added in sample order.
float frame_energy(std::span<const float> frame) {
  float sum = 0.0f;
  for (float x : frame) sum += x * x;
  return std::sqrt(sum / static_cast<float>(frame.size()));
}

// A total order for sorting energies: NaN (there is no NaN in a sum of squares of finite
// samples, but a track may hold infinities) goes after +infinity. Sorting NaN with `<` alone
// is undefined.
bool energy_before(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The smaller term of the threshold, where a NaN term gives way to the other one.
float threshold_of(float p90, float p10) {
  float half = 0.5f * p90;
  float triple = 3.0f * p10;
  float smaller;
  if (std::isnan(half)) {
    smaller = triple;
  } else if (std::isnan(triple)) {
    smaller = half;
  } else {
    smaller = std::min(half, triple);
  }
  if (std::isnan(smaller)) return kThresholdFloor;
  return std::max(kThresholdFloor, smaller);
}

struct FrameRange {
  size_t start;
  size_t end;
};

}  // namespace

void FrameEnergies::push(std::span<const float> samples) {
  sample_count_ += samples.size();
  while (!samples.empty()) {
    if (partial_.empty() && samples.size() >= kRegionFrame) {  // whole frames need no copy
      energies_.push_back(frame_energy(samples.first(kRegionFrame)));
      samples = samples.subspan(kRegionFrame);
      continue;
    }
    const size_t take = std::min(kRegionFrame - partial_.size(), samples.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (partial_.size() == kRegionFrame) {
      energies_.push_back(frame_energy(partial_));
      partial_.clear();
    }
  }
}

std::vector<float> FrameEnergies::finish() {
  if (!partial_.empty()) energies_.push_back(frame_energy(partial_));
  partial_.clear();
  return std::move(energies_);
}

std::vector<SpeechRegion> find_speech_regions(std::span<const float> samples) {
  FrameEnergies energies;
  energies.push(samples);
  const size_t count = energies.sample_count();
  return speech_regions_from_energies(energies.finish(), count);
}

std::vector<SpeechRegion> speech_regions_from_energies(std::vector<float> energy, size_t sample_count) {
  if (sample_count < kRegionFrame) return {};
  const size_t n = energy.size();
  std::vector<float> sorted = energy;
  std::sort(sorted.begin(), sorted.end(), energy_before);
  const float threshold = threshold_of(sorted[9 * n / 10], sorted[n / 10]);

  // Runs of speech frames (NaN compares false, so it is never speech), bridged across short gaps.
  std::vector<FrameRange> bridged;
  auto keep_run = [&](size_t start, size_t end) {
    if (!bridged.empty() && start <= bridged.back().end + kBridgedGapFrames) {
      bridged.back().end = end;
    } else {
      bridged.push_back({start, end});
    }
  };
  size_t run_start = 0;
  bool in_run = false;
  for (size_t f = 0; f < n; ++f) {
    bool speech = energy[f] > threshold;
    if (speech && !in_run) {
      run_start = f;
      in_run = true;
    } else if (!speech && in_run) {
      keep_run(run_start, f);
      in_run = false;
    }
  }
  if (in_run) keep_run(run_start, n);

  // Sizing: drop short regions, split long ones at their quietest frame (the earliest of equal
  // ones); the stack keeps the order.
  std::vector<FrameRange> stack(bridged.rbegin(), bridged.rend());
  std::vector<FrameRange> sized;
  while (!stack.empty()) {
    FrameRange top = stack.back();
    size_t length = top.end - top.start;
    if (length < kShortestRegionFrames) {
      stack.pop_back();
    } else if (length > kLongestRegionFrames) {
      size_t split = top.start + kSplitSearchFrom;
      for (size_t f = split + 1; f <= top.start + kSplitSearchTo; ++f) {
        if (energy[f] < energy[split]) split = f;
      }
      stack.back() = {split, top.end};
      stack.push_back({top.start, split});
    } else {
      stack.pop_back();
      sized.push_back(top);
    }
  }

  std::vector<SpeechRegion> out;
  out.reserve(sized.size());
  for (const auto& r : sized) {
    size_t start = r.start * kRegionFrame;
    start = start > kRegionPadding ? start - kRegionPadding : 0;
    size_t end = std::min(r.end * kRegionFrame + kRegionPadding, sample_count);
    out.push_back({start, end});
  }
  return out;
}

}  // namespace orvak::notetaker::process
