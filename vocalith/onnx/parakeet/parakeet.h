#pragma once
// The Parakeet transducer engine: preprocessor, encoder and decoder-joint sessions with a
// greedy transducer search (at most 10 symbols per encoder frame, 0.08 s per frame).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::parakeet {

struct TimestampedResult {
  std::string text;
  std::vector<float> timestamps;   // start of each emitted token, seconds
  std::vector<std::string> tokens; // piece of each emitted token
};

class ParakeetEngine {
public:
  static constexpr int kMaxSymbolsPerFrame = 10;
  static constexpr float kFrameSeconds = 0.08f;
  static constexpr size_t kLeadSamples = 4000;  // 0.25 s of silence before the audio

  static EngineResult<ParakeetEngine> load(const std::filesystem::path& model_dir);

  // 16 kHz mono samples to text and sentence segments.
  EngineResult<TranscriptionResult> transcribe_samples(std::span<const float> samples) const;
  // `waveforms` holds `rows` rows of equal length; `lens` the valid samples of each.
  EngineResult<std::vector<TimestampedResult>> transcribe(std::span<const float> waveforms, size_t rows,
                                                          std::span<const int64_t> lens) const;

  size_t vocab_size() const { return vocab_.size(); }
  int32_t blank_id() const { return blank_id_; }

private:
  ParakeetEngine() = default;
  EngineResult<TimestampedResult> decode_row(const float* frames, size_t width, size_t frame_count,
                                             size_t length) const;

  onnx::Session encoder_;
  onnx::Session decoder_joint_;
  onnx::Session preprocessor_;
  std::vector<std::string> vocab_;
  int32_t blank_id_ = 0;
};

// The white-space normalisation of the concatenated pieces.
std::string normalize_parakeet_text(const std::string& text);

// How the transcription manager loads this engine behind the common interface.
struct ParakeetLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const ParakeetLoadOptions& options);

}  // namespace vocalith::onnx::parakeet
