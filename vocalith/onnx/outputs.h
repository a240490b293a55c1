#pragma once
// Reading model outputs the engines share: shape text for log lines and errors, and the
// three-dimensional score arrays the decoders walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx {

// "[1, 80, 99]"
std::string shape_text(const std::vector<int64_t>& shape);

// An f32 output viewed as [batch, positions, vocabulary].
struct Scores3d {
  TensorView<float> view;
  size_t batch = 0, positions = 0, vocab = 0;
  // The vocabulary row of batch item 0 at the last position (the caller checked it exists).
  std::span<const float> last_row() const {
    return view.data.subspan((positions - 1) * vocab, vocab);
  }
};

// The f32 view of an output that must have three dimensions; `what` names it in the error.
EngineResult<Scores3d> scores_3d(const Value& value, std::string_view what);
// As scores_3d, and it must hold at least one batch item and one position (and, when given, at
// least `min_vocab` scores per row).
EngineResult<Scores3d> decoder_logits(const Value& value, size_t min_vocab = 0);

}  // namespace vocalith::onnx
