#pragma once
// The Cohere encoder-decoder engine: the encoder reads raw samples and returns cross-attention
// keys and values; the decoder runs once per token with fixed-size self-attention caches,
// starting from a task prompt of special tokens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::cohere {

struct CohereOptions {
  std::optional<std::string> language;  // absent: "en"
  bool translate = false;               // not supported by the export: ignored with a warning
};

class CohereEngine {
public:
  static constexpr size_t kMaxTokens = 512;
  static constexpr size_t kCachePositions = 1024;

  static EngineResult<CohereEngine> load(const std::filesystem::path& model_dir);
  EngineResult<TranscriptionResult> transcribe(std::span<const float> samples, const CohereOptions& options) const;

  // The prompt ids for a language code (missing prompt tokens are left out with a warning).
  std::vector<int64_t> prompt_ids(const std::optional<std::string>& language) const;
  uint32_t eos_id() const { return eos_id_; }

private:
  CohereEngine() = default;
  onnx::Session encoder_;
  onnx::Session decoder_;
  std::vector<std::string> vocab_;
  std::string encoder_input_name_;
  std::vector<std::string> decoder_input_names_;
  std::unordered_map<std::string, uint32_t> token_to_id_;
  uint32_t eos_id_ = 3;
};

// The first candidate that exists in the folder, then in its "onnx" subfolder; none:
// ModelNotFound with the folder joined with `reported`.
EngineResult<std::filesystem::path> find_cohere_file(const std::filesystem::path& dir, const char* first,
                                                     const char* second, const char* reported);

// How the transcription manager loads this engine behind the common interface.
struct CohereLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const CohereLoadOptions& options);

}  // namespace vocalith::onnx::cohere
