#pragma once
// Reading model outputs the engines share: shape text for log lines and errors, and the
// three-dimensional score arrays the decoders walk.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx {

// "[1, 80, 99]"
std::string shape_text(const std::vector<int64_t>& shape);

// The first values of output `name` that a reader goes on to read: the product of `extents`,
// which may come from the model's configuration or from some of the output's own dimensions.
// A tensor that holds fewer (a batch of 0 with frames > 0, a row narrower than the vocabulary),
// or extents that are negative or overflow, fail with an inference error naming the output:
// nothing is ever read past a tensor's end.
template <class T>
EngineResult<std::span<const T>> values_read(const TensorView<T>& view, std::string_view name,
                                             std::initializer_list<int64_t> extents);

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

// How many values `extents` read from an output of `shape` holding `held`; the failure of
// values_read when they are more.
EngineResult<size_t> count_read(std::string_view name, const std::vector<int64_t>& shape, size_t held,
                                std::span<const int64_t> extents);

template <class T>
EngineResult<std::span<const T>> values_read(const TensorView<T>& view, std::string_view name,
                                             std::initializer_list<int64_t> extents) {
  auto count = count_read(name, view.shape, view.data.size(), std::span<const int64_t>(extents.begin(), extents.size()));
  if (!count) return fail(count.error());
  return view.data.first(*count);
}

}  // namespace vocalith::onnx
