#pragma once
// An inner detector that answers from a script, for the smoothing logic: 'v' voiced, '.'
// unvoiced, 'e' an error. Each frame's first sample carries its number, so blocks handed out
// can be read back as frame numbers.

#include <string>
#include <vector>

#include "audio_toolkit/vad/vad.h"

namespace orvak::test {

class ScriptedVad : public audio_toolkit::vad::VoiceActivityDetector {
public:
  static constexpr size_t kFrame = 4;
  explicit ScriptedVad(std::string script, int* resets = nullptr) : script_(std::move(script)), resets_(resets) {}
  Result<audio_toolkit::vad::VadFrame> push_frame(std::span<const float> f) override {
    auto v = is_voice(f);
    if (!v) return fail(v.error());
    return *v ? audio_toolkit::vad::VadFrame::speech(f) : audio_toolkit::vad::VadFrame::noise();
  }
  size_t frame_size() const override { return kFrame; }
  Result<bool> is_voice(std::span<const float>) override {
    char c = pos_ < script_.size() ? script_[pos_] : '.';
    ++pos_;
    if (c == 'e') return fail(std::string("scripted failure"));
    return c == 'v';
  }
  void set_hangover(size_t) override {}
  std::optional<audio_toolkit::vad::VadStats> stats() const override { return std::nullopt; }
  void reset() override {
    if (resets_) ++*resets_;
  }

private:
  std::string script_;
  size_t pos_ = 0;
  int* resets_;
};

inline std::vector<float> numbered_frame(int n) { return std::vector<float>(ScriptedVad::kFrame, static_cast<float>(n)); }

// The frame numbers in a handed-out block.
inline std::vector<int> frame_numbers(std::span<const float> block) {
  std::vector<int> out;
  for (size_t i = 0; i < block.size(); i += ScriptedVad::kFrame) out.push_back(static_cast<int>(block[i]));
  return out;
}

}  // namespace orvak::test
