#pragma once
// Sample formats an audio device can deliver, with the short names used in log lines.

#include <string_view>

namespace orvak::audio_toolkit::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

constexpr std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

}  // namespace orvak::audio_toolkit::audio
