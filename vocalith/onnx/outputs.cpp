/*
 * Makes sure a tensor holds as many values as its shape or a reader's extents call for, before
 * they are walked. count_read multiplies the extents and compares the product with the number of
 * values held; scores_3d runs it over the tensor's own three dimensions, and decoder_logits adds
 * minimum sizes on top. Failures travel back as errors that carry the shape as text.
 */
#include "vocalith/onnx/outputs.h"

#include <fmt/format.h>

namespace vocalith::onnx {

std::string shape_text(const std::vector<int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

EngineResult<size_t> count_read(std::string_view name, const std::vector<int64_t>& shape, size_t held,
                                std::span<const int64_t> extents) {
  size_t needed = 1;
  bool fits = true;
  // The sign is tested before the cast and the product for overflow: {2, 3, 4} needs 24, while {1,
  // -1} fails. Once fits is false the short circuit skips the remaining multiplications.
  for (int64_t e : extents) fits = fits && e >= 0 && !__builtin_mul_overflow(needed, static_cast<size_t>(e), &needed);
  if (!fits) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected shape for {}: {}, cannot read [{}] values", name, shape_text(shape), fmt::join(extents, ", "))));
  }
  if (needed > held) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected shape for {}: {}, needs {} values", name, shape_text(shape), needed)));
  }
  return needed;
}

EngineResult<Scores3d> scores_3d(const Value& value, std::string_view what) {
  auto view = value.view<float>();
  if (!view) return fail(SpeechEngineError::from(view.error()));
  if (view->shape.size() != 3) {
    return fail(SpeechEngineError::inference(
        fmt::format("Unexpected {} shape {}: expected three dimensions", what, shape_text(view->shape))));
  }
  Scores3d s;
  // A negative dimension becomes a huge size_t here, but count_read rejects it from the signed
  // shape before s is returned.
  s.batch = static_cast<size_t>(view->shape[0]);
  s.positions = static_cast<size_t>(view->shape[1]);
  s.vocab = static_cast<size_t>(view->shape[2]);
  // Row-major walks over the three dimensions read all of them.
  auto count = count_read(what, view->shape, view->data.size(), view->shape);
  if (!count) return fail(count.error());
  s.view = std::move(*view);
  return s;
}

EngineResult<Scores3d> decoder_logits(const Value& value, size_t min_vocab) {
  auto s = scores_3d(value, "logits");
  if (!s) return s;
  if (s->batch == 0 || s->positions == 0 || s->vocab == 0 || s->vocab < min_vocab) {
    return fail(SpeechEngineError::inference(fmt::format(
        "Logits of shape {} are too small: need a batch item, a position and {} scores", shape_text(s->view.shape),
        std::max<size_t>(min_vocab, 1))));
  }
  return s;
}

}  // namespace vocalith::onnx
