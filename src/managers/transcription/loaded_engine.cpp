#include "managers/transcription/loaded_engine.h"

#include <string_view>

#include "utils/text.h"

namespace orvak::managers::transcription {

namespace {

constexpr std::size_t kParakeetLeadIn = 4000;  // 0.25 s of silence before the samples

template <class Engine>
Result<std::unique_ptr<LoadedEngine>> wrap(vocalith::EngineResult<Engine> loaded, std::string_view what,
                                           const std::string& model_id) {
  if (!loaded) return fail("Failed to load " + std::string(what) + " model " + model_id + ": " + loaded.error().text());
  return std::make_unique<LoadedEngine>(LoadedEngine{std::move(*loaded)});
}

std::optional<std::string> unless_auto(const std::string& language) {
  if (language == "auto") return std::nullopt;
  return language;
}

bool sense_voice_language(const std::string& code) {
  return code == "zh" || code == "en" || code == "ja" || code == "ko" || code == "yue";
}

template <class T>
Result<std::string> text_or(const vocalith::EngineResult<T>& r, std::string_view prefix) {
  if (!r) return fail(std::string(prefix) + r.error().text());
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return r->text;
  }
}

}  // namespace

std::string code_list_text(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ", ";
    utils::append_debug_quoted(out, codes[i]);
  }
  return out + "]";
}

Result<std::unique_ptr<LoadedEngine>> load_engine(orvak::model::EngineType type, const std::filesystem::path& path,
                                                  const std::string& model_id) {
  using E = orvak::model::EngineType;
  switch (type) {
    case E::Parakeet: return wrap(vocalith::ParakeetEngine::load(path), "parakeet", model_id);
    case E::Moonshine: return wrap(vocalith::MoonshineEngine::load(path), "moonshine", model_id);
    case E::MoonshineStreaming:
      return wrap(vocalith::MoonshineStreamingEngine::load(path, vocalith::Quantization{}), "moonshine streaming",
                  model_id);
    case E::SenseVoice: return wrap(vocalith::SenseVoiceEngine::load(path), "SenseVoice", model_id);
    case E::GigaAM: return wrap(vocalith::GigaAMEngine::load(path), "gigaam", model_id);
    case E::Canary: return wrap(vocalith::CanaryEngine::load(path), "canary", model_id);
    case E::Cohere: return wrap(vocalith::CohereEngine::load(path), "cohere", model_id);
    case E::MurmexCore: break;
  }
  return fail("Failed to load model " + model_id + ": not an in-process engine");
}

EngineCall engine_call(const LoadedEngine& engine, const std::string& resolved, const settings::AppSettings& s) {
  if (std::holds_alternative<vocalith::SenseVoiceEngine>(engine.engine)) {
    if (sense_voice_language(resolved)) return {resolved, false};
    return {};
  }
  if (std::holds_alternative<vocalith::CanaryEngine>(engine.engine)) return {unless_auto(resolved), s.translate_to_english};
  if (std::holds_alternative<vocalith::CohereEngine>(engine.engine)) return {unless_auto(resolved), false};
  return {};
}

Result<std::string> run_engine(const LoadedEngine& loaded, const std::vector<float>& samples, const EngineCall& call) {
  return std::visit(
      [&](const auto& engine) -> Result<std::string> {
        using Engine = std::decay_t<decltype(engine)>;
        if constexpr (std::is_same_v<Engine, vocalith::ParakeetEngine>) {
          std::vector<float> input(kParakeetLeadIn, 0.0f);
          input.insert(input.end(), samples.begin(), samples.end());
          return text_or(engine.transcribe_samples(input), "Parakeet transcription failed: ");
        } else if constexpr (std::is_same_v<Engine, vocalith::MoonshineEngine>) {
          return text_or(engine.transcribe_samples(samples), "Moonshine transcription failed: ");
        } else if constexpr (std::is_same_v<Engine, vocalith::MoonshineStreamingEngine>) {
          auto ids = engine.transcribe(samples);
          if (!ids) return fail("Moonshine streaming transcription failed: " + ids.error().text());
          return engine.decode_tokens(*ids);
        } else if constexpr (std::is_same_v<Engine, vocalith::SenseVoiceEngine>) {
          return text_or(engine.transcribe(samples, call.language.value_or("auto"), true),
                         "SenseVoice transcription failed: ");
        } else if constexpr (std::is_same_v<Engine, vocalith::GigaAMEngine>) {
          return text_or(engine.transcribe(samples), "GigaAM transcription failed: ");
        } else if constexpr (std::is_same_v<Engine, vocalith::CanaryEngine>) {
          return text_or(engine.transcribe(samples, vocalith::CanaryOptions{call.language, call.translated}),
                         "Canary transcription failed: ");
        } else {
          return text_or(engine.transcribe(samples, vocalith::CohereOptions{call.language, false}),
                         "Cohere transcription failed: ");
        }
      },
      loaded.engine);
}

}  // namespace orvak::managers::transcription
