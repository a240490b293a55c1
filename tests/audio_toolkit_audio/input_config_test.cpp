/*
 * Checks how a capture format is picked from the ranges a device offers, and which formats the
 * capture callback takes. These are separate decisions. Picking can fall back to the default's
 * I24, which the second test shows is not an accepted format.
 */
#include <gtest/gtest.h>

#include "audio_toolkit/audio/capture_stream.h"
#include "audio_toolkit/audio/input_config.h"
#include "tests/support/log_capture.h"

using namespace orvak::audio_toolkit::audio;

TEST(InputConfig, KeepsTheDefaultRateAndPrefersTheBestFormat) {
  InputConfig def{2, 44100, std::nullopt, SampleFormat::I24};
  auto range = [](SampleFormat f, uint32_t lo, uint32_t hi) { return InputConfigRange{2, lo, hi, std::nullopt, f}; };
  // List order must not decide the result: F32 wins over I16 and I16 over I32 from second place,
  // U8 over I8 from first. The last ranges end at 32000, below the default 44100, so none match
  // and the default I24 comes back with a warning.
  struct Case {
    std::vector<InputConfigRange> ranges;
    SampleFormat want;
    bool warns;
  } cases[] = {
      {{range(SampleFormat::I16, 8000, 48000), range(SampleFormat::F32, 8000, 48000)}, SampleFormat::F32, false},
      {{range(SampleFormat::I32, 8000, 48000), range(SampleFormat::I16, 8000, 48000)}, SampleFormat::I16, false},
      {{range(SampleFormat::U8, 8000, 48000), range(SampleFormat::I8, 8000, 48000)}, SampleFormat::U8, false},
      {{range(SampleFormat::F32, 8000, 32000), range(SampleFormat::I16, 8000, 32000)}, SampleFormat::I24, true},
  };
  for (const auto& c : cases) {
    // Scoped to one case, so the count below covers a single call.
    orvak::test::LogCapture logs;
    InputConfig got = pick_input_config(def, c.ranges);
    EXPECT_EQ(got.sample_rate, 44100u);
    EXPECT_EQ(got.format, c.want);
    size_t warnings = 0;
    for (const auto& r : logs.records()) {
      warnings += r.message == "No supported config matched device default rate 44100, using default config";
    }
    EXPECT_EQ(warnings, c.warns ? 1u : 0u);
  }
  EXPECT_EQ(pick_input_config(def, std::nullopt).format, SampleFormat::I24);
}

TEST(InputConfig, OnlyFiveFormatsReachTheCaptureCallback) {
  for (auto f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8, SampleFormat::F32}) {
    EXPECT_TRUE(is_accepted_capture_format(f)) << sample_format_name(f);
  }
  for (auto f : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                 SampleFormat::F64}) {
    EXPECT_FALSE(is_accepted_capture_format(f)) << sample_format_name(f);
  }
}
