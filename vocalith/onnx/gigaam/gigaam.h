#pragma once
// The GigaAM CTC engine: plain log-mel features, one model run, greedy CTC decoding.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vocalith/features/mel.h"
#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::gigaam {

class GigaAMEngine {
public:
  static EngineResult<GigaAMEngine> load(const std::filesystem::path& model_dir);
  // Text only; audio shorter than one window gives empty text without a model run.
  EngineResult<TranscriptionResult> transcribe(std::span<const float> samples) const;

  int64_t blank_idx() const { return blank_idx_; }
  size_t vocab_size() const { return vocab_.size(); }

private:
  GigaAMEngine() = default;
  onnx::Session session_;
  std::vector<std::string> vocab_;
  features::MelConfig mel_config_;
  int64_t blank_idx_ = 0;
};

// How the transcription manager loads this engine behind the common interface.
struct GigaAMLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const GigaAMLoadOptions& options);

}  // namespace vocalith::onnx::gigaam
