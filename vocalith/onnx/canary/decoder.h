#pragma once
// Greedy autoregressive decoding over the Canary decoder with its "decoder_mems" cache.

#include <cstdint>
#include <string>
#include <vector>

#include "vocalith/onnx/canary/vocab.h"
#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::canary {

// `max_length` bounds prompt plus generated tokens. The text drops the prompt and every
// "<|...|>" piece.
EngineResult<std::string> canary_greedy_decode(const onnx::Session& decoder, const onnx::Value& encoder_embeddings,
                                               const onnx::Value& encoder_mask, std::vector<int64_t> prompt,
                                               const CanaryVocab& vocab, uint64_t max_length);

}  // namespace vocalith::onnx::canary
