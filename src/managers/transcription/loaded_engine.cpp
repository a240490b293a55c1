/*
 * Loads and runs the in-process speech engines, hiding their separate option types behind the
 * SpeechEngine interface. A model's engine type picks the options, and one shared template does
 * the loading and words the error. For a run, the engine itself first turns the resolved language
 * and the translation setting into a request, which is then passed back to it with the samples.
 * Ownership of a loaded engine goes to the caller.
 */
#include "managers/transcription/loaded_engine.h"

#include <string_view>

#include "utils/text.h"
#include "vocalith/onnx/canary/canary.h"
#include "vocalith/onnx/cohere/cohere.h"
#include "vocalith/onnx/gigaam/gigaam.h"
#include "vocalith/onnx/moonshine/model.h"
#include "vocalith/onnx/moonshine/streaming.h"
#include "vocalith/onnx/parakeet/parakeet.h"
#include "vocalith/onnx/sense_voice/sense_voice.h"

namespace orvak::managers::transcription {

namespace {

// The type of the options selects the overload of load_speech_engine, so each engine needs only
// its options and a display name. The name appears in the error text alone.
template <class Options>
Result<std::unique_ptr<SpeechEngine>> load_as(std::string_view what, Options options, const std::string& model_id) {
  auto loaded = load_speech_engine(options);
  if (!loaded) return fail("Failed to load " + std::string(what) + " model " + model_id + ": " + loaded.error().text());
  return std::move(*loaded);
}

}  // namespace

// The comma is written before every item but the first, so an empty list gives "[]". Codes are
// quoted by the debug quoting helper.
std::string code_list_text(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ", ";
    utils::append_debug_quoted(out, codes[i]);
  }
  return out + "]";
}

Result<std::unique_ptr<SpeechEngine>> load_engine(orvak::managers::model::EngineType type, const std::filesystem::path& path,
                                                  const std::string& model_id) {
  using E = orvak::managers::model::EngineType;
  // There is no default case, which lets a compiler with switch warnings point out an engine type
  // added to the enum but not handled here.
  switch (type) {
    case E::Parakeet: return load_as("parakeet", vocalith::onnx::parakeet::ParakeetLoadOptions{{path}}, model_id);
    case E::Moonshine: return load_as("moonshine", vocalith::onnx::moonshine::MoonshineLoadOptions{{path}}, model_id);
    case E::MoonshineStreaming:
      // This is the one engine whose quantization is named explicitly; the others are given just
      // the path.
      return load_as("moonshine streaming", vocalith::onnx::moonshine::MoonshineStreamingLoadOptions{{path}, vocalith::onnx::Quantization::FP32}, model_id);
    case E::SenseVoice: return load_as("SenseVoice", vocalith::onnx::sense_voice::SenseVoiceLoadOptions{{path}}, model_id);
    case E::GigaAM: return load_as("gigaam", vocalith::onnx::gigaam::GigaAMLoadOptions{{path}}, model_id);
    case E::Canary: return load_as("canary", vocalith::onnx::canary::CanaryLoadOptions{{path}}, model_id);
    case E::Cohere: return load_as("cohere", vocalith::onnx::cohere::CohereLoadOptions{{path}}, model_id);
    // These models are loaded through the supervisor instead, so asking for one here ends in the
    // error below.
    case E::MurmexCore: break;
  }
  return fail("Failed to load model " + model_id + ": not an in-process engine");
}

SpeechRequest engine_call(const SpeechEngine& engine, const std::string& resolved,
                          const settings::AppSettings& s) {
  // The engine decides what it can honour; callers read the language and the translate flag back
  // from the request, not from the settings.
  return engine.request_for(resolved, s.translate_to_english);
}

// Only errors returned by the engine get its name as a prefix. Exceptions pass through, and the
// caller must catch them to drop the engine.
Result<std::string> run_engine(const SpeechEngine& engine, const std::vector<float>& samples,
                               const SpeechRequest& call) {
  auto text = engine.transcribe_text(samples, call);
  if (!text) return fail(std::string(engine.name()) + " transcription failed: " + text.error().text());
  return std::move(*text);
}

}  // namespace orvak::managers::transcription
