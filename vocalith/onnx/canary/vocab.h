#pragma once
// The Canary vocabulary ("piece id" per line, split at the last space) and its task prompt.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::canary {

struct CanaryVocab {
  std::unordered_map<std::string, int64_t> token_to_id;
  std::unordered_map<int64_t, std::string> id_to_token;
  int64_t eos_id = 0;
  uint64_t vocab_size = 0;

  static EngineResult<CanaryVocab> load(const std::filesystem::path& path);
  // The nine prompt ids: context, transcript, emotion, source and target language, pnc, itn,
  // no timestamps, no diarisation.
  EngineResult<std::vector<int64_t>> build_prompt(std::string_view source, std::string_view target, bool pnc,
                                                  bool itn) const;
  // Pieces of the known ids, "<|...|>" ones dropped, "▁" as a space, trimmed.
  std::string detokenize(std::span<const int64_t> ids) const;
};

}  // namespace vocalith::onnx::canary
