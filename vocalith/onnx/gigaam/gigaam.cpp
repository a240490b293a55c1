/*
 * Transcribes audio with a single model run, without a decoder loop or a prompt. Samples become a
 * log-mel spectrogram, which is turned to bands by frames and fed to the model; greedy CTC
 * decoding then reduces the per-position scores to token ids, which the vocabulary turns into
 * text. Loading settles the blank id and the mel settings that each transcription relies on.
 */
#include "vocalith/onnx/gigaam/gigaam.h"

#include "log/log.h"
#include "vocalith/decode/ctc.h"
#include "vocalith/decode/tokens.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::gigaam {
namespace {
constexpr const char* kTarget = "vocalith::onnx::gigaam";
}

EngineResult<GigaAMEngine> GigaAMEngine::load(const std::filesystem::path& model_dir) {
  const auto model_path = resolve_model_path(model_dir, "model", Quantization::Int8);
  const auto vocab_path = model_dir / "vocab.txt";
  std::error_code ec;
  // Both files are checked before the session is created, so a missing vocabulary is reported
  // without the cost of loading the model.
  if (!std::filesystem::exists(model_path, ec)) return fail(SpeechEngineError::model_not_found(model_path.string()));
  if (!std::filesystem::exists(vocab_path, ec)) return fail(SpeechEngineError::model_not_found(vocab_path.string()));
  orvak::log::info(kTarget, "Loading GigaAM model from {}...", model_path.string());
  auto session = create_session(model_path);
  if (!session) return fail(SpeechEngineError::from(session.error()));
  auto vocab = decode::load_vocabulary(vocab_path);
  if (!vocab) return fail(vocab.error());
  GigaAMEngine e;
  e.session_ = std::move(*session);
  // Without a blank entry in the vocabulary, the blank is the id just past the last piece: 33
  // pieces with ids 0 to 32 give 33. This must come before the next line, which moves the pieces
  // away and with them the count.
  e.blank_idx_ = vocab->blank_id ? *vocab->blank_id : static_cast<int64_t>(vocab->pieces.size());
  e.vocab_ = std::move(vocab->pieces);
  e.mel_config_ = features::gigaam_mel_config();
  orvak::log::info(kTarget, "Loaded vocabulary with {} tokens, blank_idx={}", e.vocab_.size(), e.blank_idx_);
  return e;
}

EngineResult<TranscriptionResult> GigaAMEngine::transcribe(std::span<const float> samples) const {
  // Audio shorter than one analysis window gives an empty result, not an error.
  if (samples.size() < mel_config_.win_length) return TranscriptionResult{};
  features::MelMatrix mel = features::compute_log_mel(samples, mel_config_);
  orvak::log::debug(kTarget, "Mel spectrogram shape: [{}, {}]", mel.frames, mel.n_mels);
  // Bands by frames, as the model reads them.
  const size_t t = mel.frames, bands = mel.n_mels;
  std::vector<float> transposed(t * bands);
  for (size_t f = 0; f < t; ++f) {
    // Source rows are frames and target rows are bands. With 2 frames and 3 bands, frame 1 of band
    // 0 moves from index 1 * 3 + 0 = 3 to index 0 * 2 + 1 = 1.
    for (size_t b = 0; b < bands; ++b) transposed[b * t + f] = mel.values[f * bands + b];
  }
  auto features = onnx::Value::copy_of<float>(transposed, {1, static_cast<int64_t>(bands), static_cast<int64_t>(t)});
  if (!features) return fail(SpeechEngineError::from(features.error()));
  const int64_t len[] = {static_cast<int64_t>(t)};
  auto lengths = onnx::Value::copy_of<int64_t>(len, {1});
  if (!lengths) return fail(SpeechEngineError::from(lengths.error()));
  auto out = session_.run({{"features", &*features}, {"feature_lengths", &*lengths}});
  if (!out) return fail(SpeechEngineError::from(out.error()));
  // The output is looked up under the name of the session's first declared output, so the code
  // does not depend on what the export calls it.
  const onnx::Value* first = session_.outputs().empty() ? nullptr : out->find(session_.outputs().front().name);
  if (!first) return fail(SpeechEngineError::inference("The model produced no output"));
  auto scores = onnx::scores_3d(*first, "log probs");
  if (!scores) return fail(scores.error());
  orvak::log::debug(kTarget, "Log probs shape: {}", onnx::shape_text(scores->view.shape));
  // The batch holds one unpadded recording, so every score position counts as valid.
  const size_t valid[] = {scores->positions};
  auto hyps = decode::ctc_greedy_decode(
      decode::CtcScores::row_major(scores->view.data.data(), scores->batch, scores->positions, scores->vocab), valid,
      static_cast<uint64_t>(blank_idx_));
  TranscriptionResult result;
  // No hypothesis counts as success with empty text.
  if (hyps.empty()) return result;
  auto pieces = decode::join_token_pieces(hyps.front().tokens, vocab_);
  result.text = decode::pieces_to_text(pieces);
  return result;
}

// ---- behind the common interface ----

namespace {

// Keeps the base class's handling of requests and ignores the request when transcribing: neither
// language nor translation has an effect on this engine.
class GigaAMEngineSpeech final : public HeldEngine<GigaAMEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "GigaAM"; }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& /*request*/) const override {
    return text_of(engine_.transcribe(samples));
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const GigaAMLoadOptions& options) {
  return load_behind_interface<GigaAMEngineSpeech>(options, [&] { return GigaAMEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::gigaam
