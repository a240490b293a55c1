#pragma once
// The Canary engine: preprocessor, encoder and an autoregressive decoder started from a task
// prompt; transcribes in the spoken language or translates into English.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vocalith/onnx/canary/vocab.h"
#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::canary {

enum class CanaryVariant : uint8_t { Flash = 0, V2 = 1 };
std::string_view canary_variant_text(CanaryVariant v);

struct CanaryOptions {
  std::optional<std::string> language;  // absent: English
  bool translate = false;               // into English
};

class CanaryEngine {
public:
  static constexpr uint64_t kMaxLength = 1024;

  static EngineResult<CanaryEngine> load(const std::filesystem::path& model_dir);
  EngineResult<TranscriptionResult> transcribe(std::span<const float> samples, const CanaryOptions& options) const;

  CanaryVariant variant() const { return variant_; }
  const CanaryVocab& vocab() const { return vocab_; }

private:
  CanaryEngine() = default;
  onnx::Session preprocessor_;
  onnx::Session encoder_;
  onnx::Session decoder_;
  CanaryVocab vocab_;
  CanaryVariant variant_ = CanaryVariant::Flash;
};

// How the transcription manager loads this engine behind the common interface.
struct CanaryLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const CanaryLoadOptions& options);

}  // namespace vocalith::onnx::canary
