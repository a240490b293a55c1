/*
 * Turns audio samples into text by running three ONNX sessions in a row: a preprocessor yields
 * features, an encoder yields embeddings and a mask, and a greedy decoder loop extends a task
 * prompt token by token. Loading opens the sessions, then reads the vocabulary, whose size picks
 * the variant; the variant in turn decides one token of the prompt. Transcription is const and
 * keeps its tensors in locals, so the engine's members stay as loading left them. A failing stage
 * ends the call at once with a SpeechEngineError. An adapter at the end puts the engine behind the
 * common speech interface.
 */
#include "vocalith/onnx/canary/canary.h"

#include <chrono>

#include <fmt/format.h>

#include "log/log.h"
#include "utils/duration_text.h"
#include "vocalith/onnx/canary/decoder.h"
#include "vocalith/onnx/outputs.h"
#include "vocalith/onnx/session.h"

namespace vocalith::onnx::canary {
namespace {

constexpr const char* kCanaryLogTarget = "vocalith::onnx::canary";
using Clock = std::chrono::steady_clock;

SpeechEngineError ort(const OrtError& e) { return SpeechEngineError::from(e); }

// Opens one session and turns an OrtError into the engine's error type, so that load can treat its
// three models alike; `what` serves only the log line.
EngineResult<onnx::Session> open(const char* what, const std::filesystem::path& path) {
  orvak::log::info(kCanaryLogTarget, "Loading Canary {} from {}...", what, path.string());
  auto s = create_session(path);
  if (!s) return fail(ort(s.error()));
  return std::move(*s);
}

}  // namespace

std::string_view canary_variant_text(CanaryVariant v) { return v == CanaryVariant::V2 ? "V2" : "Flash"; }

EngineResult<CanaryEngine> CanaryEngine::load(const std::filesystem::path& model_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(model_dir, ec)) return fail(SpeechEngineError::model_not_found(model_dir.string()));
  const auto start = Clock::now();
  // The engine is filled part by part in this local and returned only once all three sessions and
  // the vocabulary are in place, so a caller gets either a complete engine or an error.
  CanaryEngine e;
  auto pre = open("preprocessor", model_dir / "nemo128.onnx");
  if (!pre) return fail(pre.error());
  e.preprocessor_ = std::move(*pre);
  auto enc = open("encoder", resolve_model_path(model_dir, "encoder-model", Quantization::Int8));
  if (!enc) return fail(enc.error());
  e.encoder_ = std::move(*enc);
  auto dec = open("decoder", resolve_model_path(model_dir, "decoder-model", Quantization::Int8));
  if (!dec) return fail(dec.error());
  e.decoder_ = std::move(*dec);
  auto vocab = CanaryVocab::load(model_dir / "vocab.txt");
  if (!vocab) return fail(vocab.error());
  e.vocab_ = std::move(*vocab);
  // The variant is inferred from the number of distinct pieces, not from a file name or model
  // metadata: 10000 pieces give V2, 9999 give Flash.
  e.variant_ = e.vocab_.vocab_size >= 10000 ? CanaryVariant::V2 : CanaryVariant::Flash;
  orvak::log::info(kCanaryLogTarget, "Canary model loaded in {} (variant: {}, vocab: {} tokens)",
                   orvak::duration_text_2(Clock::now() - start), canary_variant_text(e.variant_), e.vocab_.vocab_size);
  return e;
}

EngineResult<TranscriptionResult> CanaryEngine::transcribe(std::span<const float> samples,
                                                           const CanaryOptions& options) const {
  const std::string source = options.language.value_or("en");
  // Equal source and target ask for plain transcription. Language "de" gives de/de, or de/en with
  // translate set; no language gives en/en either way.
  const std::string target = options.translate ? "en" : source;
  const auto start = Clock::now();
  const int64_t n = static_cast<int64_t>(samples.size());
  orvak::log::debug(kCanaryLogTarget, "Preprocessor input: waveforms shape [1, {}]", n);
  auto waveforms = onnx::Value::copy_of<float>(samples, {1, n});
  if (!waveforms) return fail(ort(waveforms.error()));
  // The sample count travels as its own one-element tensor beside the [1, n] waveform, a batch of
  // one.
  auto lens = onnx::Value::copy_of<int64_t>(std::span<const int64_t>(&n, 1), {1});
  if (!lens) return fail(ort(lens.error()));
  auto pre = preprocessor_.run({{"waveforms", &*waveforms}, {"waveforms_lens", &*lens}});
  if (!pre) return fail(ort(pre.error()));
  onnx::Value features = pre->take("features");
  // The shape is read only when the output exists; the missing case is turned into an error just
  // below.
  if (features) {
    orvak::log::debug(kCanaryLogTarget, "Preprocessor output: features shape {} ({})", onnx::shape_text(features.shape()),
                      orvak::duration_text_2(Clock::now() - start));
  }
  if (!features) return fail(SpeechEngineError::inference("Missing features output"));
  onnx::Value features_lens = pre->take("features_lens");
  if (!features_lens) return fail(SpeechEngineError::inference("Missing features_lens output"));

  const auto encoder_start = Clock::now();
  auto enc = encoder_.run({{"audio_signal", &features}, {"length", &features_lens}});
  if (!enc) return fail(ort(enc.error()));
  onnx::Value embeddings = enc->take("encoder_embeddings");
  onnx::Value mask = enc->take("encoder_mask");
  if (embeddings && mask) {
    orvak::log::debug(kCanaryLogTarget, "Encoder output: embeddings shape {}, mask shape {} ({})",
                      onnx::shape_text(embeddings.shape()), onnx::shape_text(mask.shape()),
                      orvak::duration_text_2(Clock::now() - encoder_start));
  }
  if (!embeddings) return fail(SpeechEngineError::inference("Missing encoder_embeddings output"));
  if (!mask) return fail(SpeechEngineError::inference("Missing encoder_mask output"));

  // The first flag is fixed to true, while the second follows the variant, so only V2 asks for
  // "<|itn|>". A language whose "<|code|>" piece is absent from the vocabulary fails here instead
  // of falling back to English.
  auto prompt = vocab_.build_prompt(source, target, true, variant_ == CanaryVariant::V2);
  if (!prompt) return fail(prompt.error());
  orvak::log::debug(kCanaryLogTarget, "Prompt tokens ({}): [{}]", prompt->size(), fmt::join(*prompt, ", "));
  const auto decode_start = Clock::now();
  // kMaxLength covers the prompt as well: the nine prompt ids leave 1024 - 9 = 1015 decoding
  // steps.
  auto text = canary_greedy_decode(decoder_, embeddings, mask, std::move(*prompt), vocab_, kMaxLength);
  if (!text) return fail(text.error());
  orvak::log::debug(kCanaryLogTarget, "Decoding completed in {}", orvak::duration_text_2(Clock::now() - decode_start));
  // The transcript itself never reaches the log.
  orvak::log::info(kCanaryLogTarget, "Transcription completed in {}: \"[REDACTED]\"", orvak::duration_text_2(Clock::now() - start));
  return TranscriptionResult{std::move(*text), std::nullopt};
}

// ---- behind the common interface ----

namespace {

class CanaryEngineSpeech final : public HeldEngine<CanaryEngine> {
public:
  using HeldEngine::HeldEngine;
  std::string_view name() const override { return "Canary"; }
  SpeechRequest request_for(const std::string& language, bool translate_to_english) const override {
    // "auto" becomes an absent language, which transcribe reads as "en"; the spoken language is
    // not detected.
    return {language == "auto" ? std::nullopt : std::optional<std::string>(language), translate_to_english};
  }
  EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                            const SpeechRequest& request) const override {
    return text_of(engine_.transcribe(samples, CanaryOptions{request.language, request.translate}));
  }
};

}  // namespace

EngineResult<std::unique_ptr<SpeechEngine>> load_speech_engine(const CanaryLoadOptions& options) {
  return load_behind_interface<CanaryEngineSpeech>(options, [&] { return CanaryEngine::load(options.model_dir); });
}

}  // namespace vocalith::onnx::canary
