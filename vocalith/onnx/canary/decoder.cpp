/*
 * Generates text by running the decoder once per step, picking the best-scoring token of the last
 * position and feeding it back in. The first step feeds the whole prompt with an empty cache;
 * later steps feed one token plus the hidden states returned by the step before, while the
 * encoder's embeddings and mask stay the same throughout. The loop ends at the end token, when the
 * repeat guard refuses a token, or at the step limit, and the collected ids are then turned into
 * text.
 */
#include "vocalith/onnx/canary/decoder.h"

#include <fmt/format.h>

#include "log/log.h"
#include "vocalith/decode/greedy.h"
#include "vocalith/onnx/outputs.h"

namespace vocalith::onnx::canary {
namespace {
constexpr const char* kDecoderLogTarget = "vocalith::onnx::canary::decoder";
}

EngineResult<std::string> canary_greedy_decode(const onnx::Session& decoder, const onnx::Value& encoder_embeddings,
                                               const onnx::Value& encoder_mask, std::vector<int64_t> prompt,
                                               const CanaryVocab& vocab, uint64_t max_length) {
  const onnx::ValueInfo* mems_info = decoder.find_input("decoder_mems");
  if (!mems_info) return fail(SpeechEngineError::inference("Decoder model missing 'decoder_mems' input"));
  if (!mems_info->is_tensor) {
    return fail(SpeechEngineError::inference("decoder_mems input is not a tensor: " + mems_info->describe()));
  }
  if (mems_info->shape.size() != 4) {
    return fail(SpeechEngineError::inference(fmt::format("Expected 4D decoder_mems, got {}D", mems_info->shape.size())));
  }
  const int64_t layers = mems_info->shape[0], hidden = mems_info->shape[3];
  // These two sizes shape the first cache, so the model must declare them as fixed; ONNX Runtime
  // gives a dynamic dimension as -1, which fails this test.
  if (layers < 1 || hidden < 1) {
    return fail(SpeechEngineError::inference(fmt::format(
        "decoder_mems has dynamic num_layers ({}) or hidden_dim ({}); expected fixed", layers, hidden)));
  }
  orvak::log::debug(kDecoderLogTarget, "Decoder cache dimensions: num_layers={}, hidden_dim={}", layers, hidden);
  // The third axis is 0 because nothing has been decoded yet: the tensor has the right rank and
  // sizes but no elements.
  auto initial = onnx::Value::zeros<float>({layers, 1, 0, hidden});
  if (!initial) return fail(SpeechEngineError::from(initial.error()));
  onnx::Value mems = std::move(*initial);

  std::vector<int64_t> tokens = std::move(prompt);
  // The comparison keeps the unsigned subtraction from wrapping: a prompt as long as max_length or
  // longer gives 0 steps, not a huge number.
  const uint64_t max_steps = max_length > tokens.size() ? max_length - tokens.size() : 0;
  orvak::log::debug(kDecoderLogTarget, "Starting autoregressive decode with {} prompt tokens, max_steps={}", tokens.size(),
                    max_steps);
  decode::RepeatGuard guard;
  for (uint64_t step = 0; step < max_steps; ++step) {
    // The span is built anew in each step because the push_back below may move the vector's
    // storage.
    std::span<const int64_t> feed = step == 0 ? std::span<const int64_t>(tokens)
                                              : std::span<const int64_t>(&tokens.back(), 1);
    auto input_ids = onnx::Value::copy_of<int64_t>(feed, {1, static_cast<int64_t>(feed.size())});
    if (!input_ids) return fail(SpeechEngineError::from(input_ids.error()));
    auto out = decoder.run({{"input_ids", &*input_ids},
                            {"encoder_embeddings", &encoder_embeddings},
                            {"encoder_mask", &encoder_mask},
                            {"decoder_mems", &mems}});
    if (!out) return fail(SpeechEngineError::from(out.error()));
    const onnx::Value* logits_value = out->find("logits");
    if (!logits_value) return fail(SpeechEngineError::inference("Missing logits output"));
    if (auto d = logits_value->data<float>(); !d) {
      return fail(SpeechEngineError::inference("Failed to extract logits: " + d.error().message));
    }
    auto logits = onnx::decoder_logits(*logits_value);
    if (!logits) return fail(logits.error());
    const int64_t token = decode::greedy_argmax(logits->last_row());
    // Neither the end token nor a refused token is appended, so neither can reach the text.
    if (token == vocab.eos_id || !guard.accept(token)) {
      orvak::log::debug(kDecoderLogTarget, "Decode stopped at step {}", step);
      break;
    }
    orvak::log::debug(kDecoderLogTarget, "Step {}: predicted token ID {}", step, token);
    tokens.push_back(token);
    onnx::Value next = out->take("decoder_hidden_states");
    if (!next) return fail(SpeechEngineError::inference("Missing decoder_hidden_states output"));
    mems = std::move(next);
  }
  // The list still starts with the prompt; its pieces all begin with "<|", which detokenize drops.
  return vocab.detokenize(tokens);
}

}  // namespace vocalith::onnx::canary
