#pragma once
// The one interface every in-process engine offers its owner (the transcription manager): a
// transcription of mono 16 kHz samples to text, with what the user asked for (the language,
// the translation into English) turned into what the engine understands. Each engine's folder
// implements it beside the engine and offers a `load_speech_engine` for its own load options;
// the owner's factory picks the options by engine type.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vocalith/onnx/speech_engine_error.h"

namespace vocalith::onnx {

// What one transcription asks of an engine, after the engine has read the user's choice.
struct SpeechRequest {
  std::optional<std::string> language;  // absent: the engine's own default or detection
  bool translate = false;               // into English
};

class SpeechEngine {
public:
  virtual ~SpeechEngine() = default;
  // The engine's name in messages ("Parakeet", "Moonshine streaming").
  virtual std::string_view name() const = 0;
  // What the engine is asked for the user's language ("auto" or a code) and translation
  // switch; the default asks for neither.
  virtual SpeechRequest request_for(const std::string& /*language*/, bool /*translate_to_english*/) const {
    return {};
  }
  virtual EngineResult<std::string> transcribe_text(std::span<const float> samples,
                                                    const SpeechRequest& request) const = 0;
};

// The load options every engine shares: the model's folder. Engines with more options extend it.
struct EngineLoadOptions {
  std::filesystem::path model_dir;
  // Whether the options can describe a load at all (the files themselves are the engine's
  // load to check): a folder must be named.
  orvak::Status<SpeechEngineError> check() const {
    if (model_dir.empty()) return orvak::fail(SpeechEngineError::config("no model folder was given"));
    return orvak::done;
  }
};

// An engine value held behind the interface; each engine's adapter derives from it.
template <class Engine>
class HeldEngine : public SpeechEngine {
public:
  explicit HeldEngine(Engine engine) : engine_(std::move(engine)) {}

protected:
  Engine engine_;
};

// Checks the options, runs the engine's own load and wraps the engine in its adapter.
template <class Adapter, class Options, class Load>
EngineResult<std::unique_ptr<SpeechEngine>> load_behind_interface(const Options& options, Load load) {
  if (auto valid = options.check(); !valid) return orvak::fail(valid.error());
  auto loaded = load();
  if (!loaded) return orvak::fail(loaded.error());
  return std::unique_ptr<SpeechEngine>(std::make_unique<Adapter>(std::move(*loaded)));
}

// The text of a transcription, or its error.
inline EngineResult<std::string> text_of(EngineResult<TranscriptionResult> result) {
  if (!result) return orvak::fail(result.error());
  return std::move(result->text);
}

}  // namespace vocalith::onnx
