#pragma once
// From the decoder's timed token pieces to words and sentence segments.

#include <span>
#include <string>
#include <vector>

#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::parakeet {

struct TimedToken {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool is_blank = false;  // nothing but white space
};

struct TimedWord {
  std::string text;
  std::vector<TimedToken> tokens;
  float start = 0.0f;
  float end = 0.0f;
};

// Each token ends where the next starts; the last lasts 0.05 s.
std::vector<TimedToken> build_timed_tokens(std::span<const std::string> pieces, std::span<const float> starts);
// A piece starting with a space or "▁" opens a word; white-space pieces are skipped.
std::vector<TimedWord> group_tokens_into_words(std::span<const TimedToken> tokens);
TimedWord merge_tokens_into_word(std::span<const TimedToken> run);
// A word containing '.', '!' or '?' closes its sentence.
std::vector<TranscriptionSegment> split_words_into_segments(std::span<const TimedWord> words);

}  // namespace vocalith::onnx::parakeet
