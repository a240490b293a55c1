/*
 * Turns an interleaved device buffer into mono floats by way of one template: each supported
 * format supplies its sample type and a conversion that scales full-scale integers to about -1 to
 * 1, while float input keeps its values unscaled. An unsupported format falls through to an empty
 * result.
 */
#include "notetaker/capture/downmix.h"

#include <cstring>

namespace orvak::notetaker::capture {
namespace {

template <class T>
T load(const unsigned char* p) {
  T v;
  // The buffer arrives as untyped bytes, so each sample is copied out and needs no particular
  // alignment.
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T, class Convert>
std::vector<float> mix(const void* data, size_t bytes, size_t channels, Convert convert) {
  const size_t count = bytes / sizeof(T);
  const auto* p = static_cast<const unsigned char*>(data);
  std::vector<float> out;
  out.reserve((count + channels - 1) / channels);
  for (size_t i = 0; i < count; i += channels) {
    // With 5 samples and 2 channels the groups hold 2, 2 and 1, and the last is divided by 1.
    const size_t group = count - i < channels ? count - i : channels;
    float sum = -0.0f;
    for (size_t c = 0; c < group; ++c) sum += convert(load<T>(p + (i + c) * sizeof(T)));
    out.push_back(sum / static_cast<float>(group));
  }
  return out;
}

}  // namespace

bool is_capture_format(audio_toolkit::audio::SampleFormat format) {
  using F = audio_toolkit::audio::SampleFormat;
  return format == F::I16 || format == F::I32 || format == F::U16 || format == F::F32 || format == F::F64;
}

std::vector<float> downmix_to_mono(audio_toolkit::audio::SampleFormat format, uint16_t channels, const void* data, size_t bytes) {
  // Zero channels would divide by zero in mix and never advance its loop.
  const size_t c = channels == 0 ? 1 : channels;
  using F = audio_toolkit::audio::SampleFormat;
  switch (format) {
    case F::F32: return mix<float>(data, bytes, c, [](float x) { return x; });
    case F::F64: return mix<double>(data, bytes, c, [](double x) { return static_cast<float>(x); });
    case F::I16: return mix<int16_t>(data, bytes, c, [](int16_t x) { return static_cast<float>(x) / 32768.0f; });
    case F::I32:
      return mix<int32_t>(data, bytes, c, [](int32_t x) { return static_cast<float>(x) / 2147483648.0f; });
    case F::U16:
      return mix<uint16_t>(data, bytes, c,
                           [](uint16_t x) { return static_cast<float>(static_cast<int32_t>(x) - 32768) / 32768.0f; });
    default: return {};
  }
}

}  // namespace orvak::notetaker::capture
