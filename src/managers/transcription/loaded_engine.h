#pragma once
// The in-process engine held in the manager's engine slot, how each engine type is loaded,
// and how each is run over a recording. Internal to the transcription manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine_supervisor/supervisor/supervisor.h"
#include "managers/model/model_info.h"
#include "settings/settings.h"
#include "utils/result.h"
#include "vocalith/onnx/canary/canary.h"
#include "vocalith/onnx/cohere/cohere.h"
#include "vocalith/onnx/gigaam/gigaam.h"
#include "vocalith/onnx/moonshine/model.h"
#include "vocalith/onnx/moonshine/streaming.h"
#include "vocalith/onnx/parakeet/parakeet.h"
#include "vocalith/onnx/sense_voice/sense_voice.h"

namespace orvak::managers::transcription {

inline constexpr const char* kEngineStopped = "the transcription engine has stopped";

// ["en", "de"]: the codes as the logs show them.
std::string code_list_text(const std::vector<std::string>& codes);
inline const char* bool_text(bool v) { return v ? "true" : "false"; }

// An engine request's error as the user reads it.
std::string engine_stopped_text(const supervisor::EngineError& e);

struct LoadedEngine {
  std::variant<vocalith::ParakeetEngine, vocalith::MoonshineEngine, vocalith::MoonshineStreamingEngine,
               vocalith::SenseVoiceEngine, vocalith::GigaAMEngine, vocalith::CanaryEngine, vocalith::CohereEngine>
      engine;
};

// Loads an in-process engine type; the error is the user's "Failed to load ... model" text.
Result<std::unique_ptr<LoadedEngine>> load_engine(orvak::model::EngineType type, const std::filesystem::path& path,
                                                  const std::string& model_id);

// What an engine is asked for: the language and whether its output is English translated.
struct EngineCall {
  std::optional<std::string> language;
  bool translated = false;
};
EngineCall engine_call(const LoadedEngine& engine, const std::string& resolved_language,
                       const settings::AppSettings& settings);

// The run options of a native-engine request for a language plan (no Whisper options).
struct WorkerLanguagePlan;
protocol::RunOptions worker_run_options(const WorkerLanguagePlan& plan);

// Runs the engine; the error carries the engine's prefix. An engine's panic is thrown on.
Result<std::string> run_engine(const LoadedEngine& engine, const std::vector<float>& samples, const EngineCall& call);

}  // namespace orvak::managers::transcription
