#pragma once
// Between PulseAudio sample formats and ours (internal to the pulse_* files).

#include <pulse/sample.h>

#include <optional>

#include "audio_toolkit/audio/sample_format.h"

namespace orvak::audio_toolkit::audio::pulse {

inline std::optional<SampleFormat> from_pa_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return SampleFormat::I24;
    default: return std::nullopt;
  }
}

// The native-endian stream format for one of ours; nothing when the server cannot deliver it.
inline std::optional<pa_sample_format_t> to_pa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    default: return std::nullopt;
  }
}

}  // namespace orvak::audio_toolkit::audio::pulse
