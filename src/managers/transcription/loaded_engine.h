#pragma once
// The in-process engine held in the manager's engine slot: every engine type behind the one
// SpeechEngine interface, the factory that loads one by engine type, and how it is run over a
// recording. Internal to the transcription manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_supervisor/supervisor/supervisor.h"
#include "managers/model/model_info.h"
#include "settings/settings.h"
#include "utils/result.h"
#include "vocalith/onnx/speech_engine.h"

namespace orvak::managers::transcription {

using vocalith::onnx::SpeechEngine;
using vocalith::onnx::SpeechRequest;

inline constexpr const char* kEngineStopped = "the transcription engine has stopped";

// ["en", "de"]: the codes as the logs show them.
std::string code_list_text(const std::vector<std::string>& codes);
inline const char* bool_text(bool v) { return v ? "true" : "false"; }

// An engine request's error as the user reads it.
std::string engine_stopped_text(const engine_supervisor::supervisor::EngineError& e);

// Loads an in-process engine type; the error is the user's "Failed to load ... model" text.
// Adding an engine adds one line here.
Result<std::unique_ptr<SpeechEngine>> load_engine(orvak::managers::model::EngineType type, const std::filesystem::path& path,
                                                  const std::string& model_id);

// What the engine is asked for the user's settings: the language and whether its output is
// English translated.
SpeechRequest engine_call(const SpeechEngine& engine, const std::string& resolved_language,
                          const settings::AppSettings& settings);

// The run options of a native-engine request for a language plan (no Whisper options).
struct WorkerLanguagePlan;
engine_supervisor::protocol::RunOptions worker_run_options(const WorkerLanguagePlan& plan);

// Runs the engine; the error carries the engine's prefix. An engine's panic is thrown on.
Result<std::string> run_engine(const SpeechEngine& engine, const std::vector<float>& samples,
                               const SpeechRequest& call);

}  // namespace orvak::managers::transcription
