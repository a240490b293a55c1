#pragma once
// Log mel-band energies of mono audio, in the two variants the CTC engines use: with
// pre-emphasis (Kaldi-style framing, power-of-two FFT) and plain (FFT of the window length).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocalith::features {

struct MelConfig {
  std::optional<float> f_max;       // absent: sample_rate / 2
  std::optional<float> preemphasis; // present selects the pre-emphasis variant
  size_t n_mels = 80;
  size_t win_length = 400;
  size_t hop_length = 160;          // never 0
  uint32_t sample_rate = 16000;
  float f_min = 0.0f;
  bool hann_window = true;          // false: symmetric Hamming
  bool snip_edges = true;           // pre-emphasis variant only
  bool normalize_samples = true;    // pre-emphasis variant only; false scales by 32768
};

// Frames by bands, row after row.
struct MelMatrix {
  size_t frames = 0;
  size_t n_mels = 0;
  std::vector<float> values;
  float at(size_t frame, size_t band) const { return values[frame * n_mels + band]; }
};

// The configurations the engines use: SenseVoice's (pre-emphasis, Hamming; the model's
// metadata decides the sample scaling) and GigaAM's (plain, Hann).
MelConfig sense_voice_mel_config(bool normalize_samples);
MelConfig gigaam_mel_config();

MelMatrix compute_log_mel(std::span<const float> samples, const MelConfig& config);

std::vector<float> window_function(bool hann_window, size_t length);
// n_mels rows of fft_size / 2 + 1 weights, row after row.
std::vector<float> mel_filterbank(size_t n_mels, size_t fft_size, uint32_t sample_rate, float f_min, float f_max);

}  // namespace vocalith::features
