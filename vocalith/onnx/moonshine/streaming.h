#pragma once
// The streaming Moonshine engine: five model components (frontend, encoder, adapter, cross
// key/value projector, decoder with a self-attention cache), "streaming_config.json" and the
// compact vocabulary "tokenizer.bin". One call runs the pipeline once over a whole recording.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/session.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::moonshine {

struct MoonshineStreamingConfig {
  uint64_t encoder_dim = 0;
  uint64_t decoder_dim = 0;
  uint64_t depth = 0;
  uint64_t nheads = 0;
  uint64_t head_dim = 0;
  uint64_t vocab_size = 0;
  uint64_t bos_id = 0;
  uint64_t eos_id = 0;
  uint64_t frame_len = 0;
  uint64_t total_lookahead = 0;
  uint64_t d_model_frontend = 0;
  uint64_t c1 = 0;
  uint64_t c2 = 0;
  uint64_t max_seq_len = 448;
};

// The configuration text read as the engine reads it, validated.
EngineResult<MoonshineStreamingConfig> parse_streaming_config(const std::string& text);
// Records of "tokenizer.bin"; a truncated last record is dropped.
std::vector<std::string> parse_streaming_tokens(std::string_view data);
// One component's session: the first existing candidate file for the name and precision.
EngineResult<onnx::Session> load_streaming_component(const std::filesystem::path& model_dir, std::string_view name,
                                                     Quantization q);
// min(ceil(samples / 16000 * 6.5), max_seq_len), computed in f32.
uint64_t streaming_token_budget(size_t samples, uint64_t max_seq_len);

class MoonshineStreamingEngine {
public:
  static constexpr size_t kChunkSamples = 1280;
  static constexpr size_t kSampleCarry = 79;

  static EngineResult<MoonshineStreamingEngine> load(const std::filesystem::path& model_dir, Quantization q);

  // The token ids of one recording, without the start and end tokens.
  EngineResult<std::vector<int64_t>> transcribe(std::span<const float> samples) const;
  std::string decode_tokens(std::span<const int64_t> ids) const;

  const MoonshineStreamingConfig& config() const { return config_; }
  const std::vector<std::string>& tokens() const { return tokens_; }

private:
  MoonshineStreamingEngine() = default;
  onnx::Session frontend_, encoder_, adapter_, cross_kv_, decoder_kv_;
  std::vector<std::string> tokens_;
  MoonshineStreamingConfig config_;
};

// How the transcription manager loads this engine behind the common interface.
struct MoonshineStreamingLoadOptions : EngineLoadOptions {
  Quantization quantization = Quantization::FP32;
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const MoonshineStreamingLoadOptions& options);

}  // namespace vocalith::onnx::moonshine
