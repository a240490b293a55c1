#pragma once
// The Moonshine encoder-decoder engine: the encoder reads raw samples, a merged decoder runs
// once per token with a key/value cache, and "tokenizer.json" turns the ids into text.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::moonshine {

// The vocabulary part of "tokenizer.json".
struct MoonshineTokenizer {
  std::unordered_map<uint32_t, std::string> id_to_token;
  std::vector<uint32_t> special_ids;
};

// The most of tokenizer.json that is read: many times a real vocabulary's file.
inline constexpr std::uint64_t kMaxMoonshineTokenizerBytes = 64u << 20;

EngineResult<MoonshineTokenizer> load_moonshine_tokenizer(const std::filesystem::path& path);

class MoonshineEngine {
public:
  static constexpr int64_t kStartToken = 1;
  static constexpr int64_t kEndToken = 2;
  static constexpr float kMinSeconds = 0.1f;
  static constexpr float kMaxSeconds = 64.0f;

  static EngineResult<MoonshineEngine> load(const std::filesystem::path& model_dir);

  // Sets the token budget from the duration (6 tokens per second), then decodes to text.
  EngineResult<std::string> transcribe_samples(std::span<const float> samples) const;
  // The start token followed by the predicted tokens; at most `max_length` decoder steps.
  EngineResult<std::vector<int64_t>> transcribe(std::span<const float> samples, uint64_t max_length) const;
  std::string decode_tokens(std::span<const int64_t> ids) const;

  uint8_t model_variant() const { return model_variant_; }
  const MoonshineTokenizer& tokenizer() const { return tokenizer_; }

private:
  MoonshineEngine() = default;
  onnx::Session encoder_;
  onnx::Session decoder_;
  MoonshineTokenizer tokenizer_;
  std::vector<std::string> encoder_input_names_;
  std::vector<std::string> decoder_input_names_;
  uint8_t model_variant_ = 7;
};

// The token budget for n samples at 16 kHz: ceil(n / 16000 * 6).
uint64_t moonshine_max_length(size_t samples);

// How the transcription manager loads this engine behind the common interface.
struct MoonshineLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const MoonshineLoadOptions& options);

}  // namespace vocalith::onnx::moonshine
