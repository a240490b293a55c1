/*
 * Turns audio samples into log mel energies, one row per frame. compute_log_mel chooses the
 * variant; each variant prepares its window, filter bank and transform once, then for each frame
 * weights the samples, takes the power spectrum, sums it per band and takes the logarithm. The
 * bank and the transform must be built for the same size, since both number their bins by it.
 */
#include "vocalith/features/mel.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace vocalith::features {
namespace {

constexpr float kTwoPi = 6.2831855f;

float hz_to_mel(float f) { return 1127.0f * std::log(1.0f + f / 700.0f); }
float mel_to_hz(float m) { return 700.0f * (std::exp(m / 1127.0f) - 1.0f); }

// A forward DFT of one size: the real transform for even sizes, the complex one otherwise.
class Fft {
public:
  // The real transform of kiss_fft accepts only even sizes, hence the second path.
  explicit Fft(size_t n) : n_(n) {
    if (n % 2 == 0) {
      real_ = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    } else {
      complex_ = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
      in_.resize(n);
    }
    // The real transform writes n/2 + 1 bins, while the complex one writes n, so odd sizes get
    // extra room: 8 needs 5 places, and 5 gets 8.
    out_.resize(n / 2 + 1 + (n % 2 ? n : 0));
  }
  ~Fft() {
    // The configuration that was not created is still null, and freeing null does nothing.
    kiss_fft_free(real_);
    kiss_fft_free(complex_);
  }
  // A copy would free the same configurations twice.
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  // power[k] = |X[k]|² for k = 0 … n/2 of the real input `x` (n values).
  void power(const float* x, float* power) {
    if (real_) {
      kiss_fftr(real_, x, out_.data());
    } else {
      for (size_t i = 0; i < n_; ++i) in_[i] = kiss_fft_cpx{x[i], 0.0f};
      kiss_fft(complex_, in_.data(), out_.data());
    }
    for (size_t k = 0; k <= n_ / 2; ++k) power[k] = out_[k].r * out_[k].r + out_[k].i * out_[k].i;
  }

private:
  size_t n_;
  kiss_fftr_cfg real_ = nullptr;
  kiss_fft_cfg complex_ = nullptr;
  std::vector<kiss_fft_cpx> in_;
  std::vector<kiss_fft_cpx> out_;
};

// The filter bank kept as, per band, the range of bins with a non-zero weight: most weights
// are zero, and skipping them leaves every sum unchanged.
struct SparseBank {
  std::vector<size_t> first, last;  // bins [first, last) per band
  std::vector<float> weights;       // full n_mels x bins matrix
  size_t bins = 0;

  SparseBank(std::vector<float> w, size_t n_mels, size_t bins_) : weights(std::move(w)), bins(bins_) {
    for (size_t m = 0; m < n_mels; ++m) {
      const float* row = &weights[m * bins];
      size_t a = 0, b = bins;
      while (a < bins && row[a] == 0.0f) ++a;
      while (b > a && row[b - 1] == 0.0f) --b;
      // A band whose weights are all zero gets an empty range, so its energy is 0 and the callers'
      // lower bound applies.
      first.push_back(a);
      last.push_back(b);
    }
  }
  float energy(size_t m, const float* power) const {
    const float* row = &weights[m * bins];
    float e = 0.0f;
    for (size_t k = first[m]; k < last[m]; ++k) e += row[k] * power[k];
    return e;
  }
};

size_t next_power_of_two(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

MelMatrix preemphasis_variant(std::span<const float> samples, const MelConfig& c) {
  const size_t n = samples.size(), win = c.win_length, hop = c.hop_length;
  size_t frames = 0;
  // For 1000 samples, a window of 400 and a hop of 160, snipping gives 600 / 160 + 1 = 4 whole
  // frames; otherwise the hop count is rounded up to 7.
  if (c.snip_edges) frames = n < win ? 0 : (n - win) / hop + 1;
  else frames = (n + hop - 1) / hop;
  MelMatrix out{frames, c.n_mels, {}};
  if (frames == 0) return out;
  out.values.resize(frames * c.n_mels);

  // A window of 400 gives a size of 512 and 257 bins; the places of x after the window stay zero.
  const size_t fft_size = next_power_of_two(win);
  const size_t bins = fft_size / 2 + 1;
  const auto window = window_function(c.hann_window, win);
  const float f_max = c.f_max.value_or(static_cast<float>(c.sample_rate) / 2.0f);
  SparseBank bank(mel_filterbank(c.n_mels, fft_size, c.sample_rate, c.f_min, f_max), c.n_mels, bins);
  Fft fft(fft_size);
  const float scale = c.normalize_samples ? 1.0f : 32768.0f;
  // Needs a value here, which compute_log_mel ensures by choosing this variant only when one is
  // set.
  const float coeff = *c.preemphasis;
  std::vector<float> x(fft_size), power(bins);

  for (size_t i = 0; i < frames; ++i) {
    const size_t start = i * hop;
    std::fill(x.begin(), x.end(), 0.0f);
    // Without snipping, late frames run past the audio, and the missing samples stay zero.
    for (size_t j = 0; j < win && start + j < n; ++j) x[j] = samples[start + j] * scale;
    // Runs backwards so that x[j - 1] is still the unfiltered sample when it is subtracted.
    for (size_t j = win - 1; j >= 1; --j) x[j] -= coeff * x[j - 1];
    // The first sample has no predecessor and stands in for it. This must follow the loop, which
    // needs the original x[0].
    x[0] *= 1.0f - coeff;
    for (size_t j = 0; j < win; ++j) x[j] *= window[j];
    fft.power(x.data(), power.data());
    float* row = &out.values[i * c.n_mels];
    for (size_t m = 0; m < c.n_mels; ++m) row[m] = std::log(std::max(bank.energy(m, power.data()), 1e-10f));
  }
  return out;
}

MelMatrix plain_variant(std::span<const float> samples, const MelConfig& c) {
  const size_t n = samples.size(), win = c.win_length, hop = c.hop_length;
  // Only whole windows are counted, so reading a full frame below stays inside the samples.
  const size_t frames = n < win ? 0 : (n - win) / hop + 1;
  MelMatrix out{frames, c.n_mels, {}};
  if (frames == 0) return out;
  out.values.resize(frames * c.n_mels);

  const size_t bins = win / 2 + 1;
  const auto window = window_function(c.hann_window, win);
  const float f_max = c.f_max.value_or(static_cast<float>(c.sample_rate) / 2.0f);
  SparseBank bank(mel_filterbank(c.n_mels, win, c.sample_rate, c.f_min, f_max), c.n_mels, bins);
  Fft fft(win);
  std::vector<float> x(win), power(bins);

  for (size_t i = 0; i < frames; ++i) {
    const float* frame = samples.data() + i * hop;
    for (size_t u = 0; u < win; ++u) x[u] = frame[u] * window[u];
    fft.power(x.data(), power.data());
    float* row = &out.values[i * c.n_mels];
    for (size_t m = 0; m < c.n_mels; ++m) {
      // The bounds keep the logarithm finite, between about -20.7 and 20.7.
      row[m] = std::log(std::min(std::max(bank.energy(m, power.data()), 1e-9f), 1e9f));
    }
  }
  return out;
}

}  // namespace

std::vector<float> window_function(bool hann_window, size_t length) {
  std::vector<float> w(length);
  for (size_t i = 0; i < length; ++i) {
    const float n = static_cast<float>(i);
    if (hann_window) {
      // Dividing by the length makes this window periodic: length 4 gives 0, 0.5, 1, 0.5, without
      // a closing zero.
      w[i] = 0.5f * (1.0f - std::cos(n * kTwoPi / static_cast<float>(length)));
    } else {
      // A one-point symmetric window divides by zero; its single weight is 1.
      w[i] = length > 1 ? 0.54f - 0.46f * std::cos(n * kTwoPi / static_cast<float>(length - 1)) : 1.0f;
    }
  }
  return w;
}

std::vector<float> mel_filterbank(size_t n_mels, size_t fft_size, uint32_t sample_rate, float f_min, float f_max) {
  const size_t bins = fft_size / 2 + 1;
  std::vector<float> w(n_mels * bins, 0.0f);
  const float mel_min = hz_to_mel(f_min), mel_max = hz_to_mel(f_max);
  std::vector<float> pos(n_mels + 2);
  // The edges are evenly spaced in mel. Band m rises from edge m to m + 1 and falls to m + 2, so
  // neighbouring bands overlap.
  for (size_t i = 0; i < n_mels + 2; ++i) {
    const float mel = static_cast<float>(i) * (mel_max - mel_min) / static_cast<float>(n_mels + 1) + mel_min;
    // Edges are fractional bin positions: 1000 Hz at size 512 and rate 16000 lies at bin 32.
    pos[i] = mel_to_hz(mel) * static_cast<float>(fft_size) / static_cast<float>(sample_rate);
  }
  for (size_t m = 0; m < n_mels; ++m) {
    const float left = pos[m], centre = pos[m + 1], right = pos[m + 2];
    for (size_t k = 0; k < bins; ++k) {
      const float kf = static_cast<float>(k);
      float weight = 0.0f;
      // The comparisons also rule out a zero divisor: a bin strictly between two edges means that
      // they differ. A narrow band with no bin inside keeps only zero weights.
      if (left < kf && kf < centre) weight = (kf - left) / (centre - left);
      else if (centre <= kf && kf < right) weight = (right - kf) / (right - centre);
      w[m * bins + k] = weight;
    }
  }
  return w;
}

MelConfig sense_voice_mel_config(bool normalize_samples) {
  MelConfig c;
  c.f_max = std::nullopt;
  c.preemphasis = 0.97f;
  c.n_mels = 80;
  // At 16000 samples per second this is a 25 ms window, moved by 10 ms.
  c.win_length = 400;
  c.hop_length = 160;
  c.sample_rate = 16000;
  c.f_min = 20.0f;
  c.hann_window = false;
  c.snip_edges = true;
  c.normalize_samples = normalize_samples;
  return c;
}

// The framing and scaling switches keep their defaults, since the plain variant does not read
// them.
MelConfig gigaam_mel_config() {
  MelConfig c;
  c.f_max = 8000.0f;
  c.preemphasis = std::nullopt;
  c.n_mels = 64;
  c.win_length = 320;
  c.hop_length = 160;
  c.sample_rate = 16000;
  c.f_min = 0.0f;
  c.hann_window = true;
  return c;
}

MelMatrix compute_log_mel(std::span<const float> samples, const MelConfig& config) {
  // Both variants divide by the hop, and a zero window would make the backward pre-emphasis loop
  // wrap around; such settings give an empty matrix.
  if (config.hop_length == 0 || config.win_length == 0) return MelMatrix{0, config.n_mels, {}};
  return config.preemphasis ? preemphasis_variant(samples, config) : plain_variant(samples, config);
}

}  // namespace vocalith::features
