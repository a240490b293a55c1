#pragma once
// The SenseVoice engine: filter-bank features, low-frame-rate stacking, optional CMVN, one
// CTC model run with language and text-normalisation ids, and one timed segment per token.
// Its "Nano" form takes the features only and ships base64 token pieces.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocalith/decode/tokens.h"
#include "vocalith/features/lfr.h"
#include "vocalith/onnx/ort.h"
#include "vocalith/onnx/speech_engine.h"
#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx::sense_voice {

class SenseVoiceEngine {
public:
  static EngineResult<SenseVoiceEngine> load(const std::filesystem::path& model_dir);

  // `language` may be empty (id 0); otherwise it must be one of the model's language codes.
  EngineResult<TranscriptionResult> transcribe(std::span<const float> samples, std::string_view language,
                                               bool use_itn) const;

  bool is_nano() const { return is_nano_; }
  const std::map<std::string, int32_t>& language_ids() const { return language_ids_; }
  size_t lfr_window_size() const { return lfr_window_size_; }
  size_t lfr_window_shift() const { return lfr_window_shift_; }
  int32_t blank_id() const { return blank_id_; }
  int32_t with_itn() const { return with_itn_; }
  int32_t without_itn() const { return without_itn_; }
  bool normalize_samples() const { return normalize_samples_; }

private:
  SenseVoiceEngine() = default;

  onnx::Session session_;
  std::vector<std::string> input_names_;
  std::map<std::string, int32_t> language_ids_;
  std::vector<float> neg_mean_;
  std::vector<float> inv_stddev_;
  size_t lfr_window_size_ = 7;
  size_t lfr_window_shift_ = 6;
  int32_t vocab_size_ = 0;
  int32_t blank_id_ = 0;
  int32_t with_itn_ = 14;
  int32_t without_itn_ = 15;
  bool normalize_samples_ = false;
  bool is_nano_ = false;
  decode::TokenTable tokens_;
};

// The stacked (and, when the lists are given, normalised) features the model is fed: rows of
// n_mels * window values. Exposed so tests can compare them with reference values.
features::LfrMatrix sense_voice_features(std::span<const float> samples, bool normalize_samples, size_t window, size_t shift,
                               std::span<const float> neg_mean, std::span<const float> inv_stddev);

// How the transcription manager loads this engine behind the common interface.
struct SenseVoiceLoadOptions : EngineLoadOptions {
};
EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const SenseVoiceLoadOptions& options);

}  // namespace vocalith::onnx::sense_voice
