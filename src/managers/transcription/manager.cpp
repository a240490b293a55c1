#include "managers/transcription/manager.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>

#include "logging/log.h"
#include "managers/model/hf_cache.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/finalize_transcript.h"
#include "managers/transcription/language.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "vocalith/onnx/parakeet/parakeet.h"

namespace orvak::managers::transcription {

namespace {

constexpr std::size_t kParakeetLeadIn = 4000;  // 0.25 s of silence before the samples

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct TranscriptionManager::Engine {
  vocalith::ParakeetEngine parakeet;
};

TranscriptionManager::TranscriptionManager(shell::AppHandle& app, std::shared_ptr<orvak::model::ModelManager> models,
                                           bool quiet)
    : app_(app), models_(std::move(models)), quiet_(quiet) {}

TranscriptionManager::~TranscriptionManager() = default;

void TranscriptionManager::emit_model_state(const char* event_type, const std::optional<std::string>& id,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& error) {
  if (quiet_) return;
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::ordered_json payload;
  payload["event_type"] = event_type;
  payload["model_id"] = opt(id);
  payload["model_name"] = opt(name);
  payload["error"] = opt(error);
  app_.emit("model-state-changed", payload.dump());
}

Result<std::filesystem::path> TranscriptionManager::resolve_model_files(const orvak::model::ModelInfo& info) {
  namespace fs = std::filesystem;
  auto current = models_->get_model_info(info.id);
  if (!current) return fail("Model not found: " + info.id);
  if (!current->is_downloaded) return fail("Model not available: " + info.id);
  if (current->is_downloading) return fail("Model is currently downloading: " + info.id);
  const fs::path path = models_->models_dir() / current->filename;
  std::error_code ec;
  if (auto* hf = orvak::model::as_hugging_face(current->source)) {
    if (auto cached = orvak::model::resolve_hf_cache_file(hf->repo_id, hf->revision, current->filename)) return *cached;
    if (!fs::exists(path, ec)) {
      models_->mark_model_missing(info.id);
      return fail("Complete model file not found in HF cache or models dir: " + info.id);
    }
    return path;
  }
  const fs::path partial = models_->models_dir() / (current->filename + ".partial");
  if (current->is_directory) {
    if (fs::is_directory(path, ec)) {
      if (fs::exists(partial, ec)) return fail("Model directory is incomplete: " + info.id);
      return path;
    }
    models_->mark_model_missing(info.id);
    return fail("Complete model directory not found: " + info.id);
  }
  if (!fs::exists(path, ec)) {
    models_->mark_model_missing(info.id);
    return fail("Complete model file not found: " + info.id);
  }
  if (fs::exists(partial, ec)) return fail("Model file is incomplete: " + info.id);
  return path;
}

Status<> TranscriptionManager::load_model(const std::string& model_id, std::optional<std::uint64_t>) {
  const auto started = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(loading_mutex_);
    loading_cv_.wait(lock, [&] { return !loading_; });
    loading_ = true;
  }
  struct LoadingGuard {
    TranscriptionManager& m;
    ~LoadingGuard() {
      {
        std::lock_guard lock(m.loading_mutex_);
        m.loading_ = false;
      }
      m.loading_cv_.notify_all();
    }
  } guard{*this};

  log::debug(kManagerLogTarget, "Starting to load model: {}", model_id);
  emit_model_state("loading_started", model_id, std::nullopt, std::nullopt);
  auto info = models_->get_model_info(model_id);
  if (!info) {
    std::string message = "Model not found: " + model_id;
    emit_model_state("loading_failed", model_id, std::nullopt, message);
    return fail(message);
  }
  auto failed = [&](std::string message) -> Status<> {
    emit_model_state("loading_failed", model_id, info->name, message);
    return fail(std::move(message));
  };
  if (!info->is_downloaded) return failed("Model not downloaded");
  auto path = resolve_model_files(*info);
  if (!path) return failed(path.error());

  unload_model();
  switch (info->engine_type) {
    case orvak::model::EngineType::Parakeet: {
      auto engine = vocalith::ParakeetEngine::load(*path);
      if (!engine) return failed("Failed to load parakeet model " + model_id + ": " + engine.error().text());
      std::lock_guard lock(engine_mutex_);
      engine_ = std::make_unique<Engine>(Engine{std::move(*engine)});
      break;
    }
    case orvak::model::EngineType::MurmexCore:
      // The native engine runs in the worker process, which this build does not start yet.
      return failed("Failed to load model " + model_id + ": the transcription engine has stopped");
    default:
      return failed("Failed to load model " + model_id + ": the " +
                    std::string(orvak::model::engine_type_name(info->engine_type)) + " engine is not available");
  }
  {
    std::lock_guard lock(id_mutex_);
    current_id_ = model_id;
  }
  last_activity_ms_ = now_ms();
  emit_model_state("loading_completed", model_id, info->name, std::nullopt);
  log::debug(kManagerLogTarget, "Successfully loaded transcription model: {} (took {}ms)", model_id,
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return done;
}

void TranscriptionManager::unload_model() {
  std::unique_ptr<Engine> dropped;
  {
    std::lock_guard lock(engine_mutex_);
    dropped = std::move(engine_);
  }
  bool had_id;
  {
    std::lock_guard lock(id_mutex_);
    had_id = current_id_.has_value();
    current_id_.reset();
  }
  if (!dropped && !had_id) return;
  dropped.reset();
  emit_model_state("unloaded", std::nullopt, std::nullopt, std::nullopt);
}

std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(id_mutex_);
  return current_id_;
}

bool TranscriptionManager::is_model_loaded() const {
  std::lock_guard lock(engine_mutex_);
  return engine_ != nullptr;
}

std::optional<std::string> TranscriptionManager::bound_backend() const {
  if (is_model_loaded()) return std::string("onnx");
  return std::nullopt;
}

Result<std::string> TranscriptionManager::transcribe(std::vector<float> samples) {
  last_activity_ms_ = now_ms();
  log::debug(kManagerLogTarget, "Audio vector length: {}", samples.size());
  if (samples.empty()) {
    log::debug(kManagerLogTarget, "Empty audio vector");
    return std::string();
  }
  {
    std::unique_lock lock(loading_mutex_);
    loading_cv_.wait(lock, [&] { return !loading_; });
    if (!is_model_loaded()) return fail("Model is not loaded for transcription.");
  }
  const settings::AppSettings s = settings::get_settings(app_);
  const std::string model_id = current_model_id().value_or(s.selected_model);
  auto info = models_->get_model_info(model_id);
  const std::string resolved = resolve_language_intent(s.selected_language, info ? &*info : nullptr);
  if (resolved != s.selected_language) {
    log::debug(kManagerLogTarget, "Language intent '{}' resolved to '{}' for model '{}'", s.selected_language,
               resolved, model_id);
  }
  const std::vector<std::string> languages = info ? info->supported_languages : std::vector<std::string>{};

  std::unique_ptr<Engine> engine;
  {
    std::lock_guard lock(engine_mutex_);
    engine = std::move(engine_);
  }
  if (!engine) return fail("Model failed to load after auto-load attempt. Please check your model settings.");

  std::vector<float> input(kParakeetLeadIn, 0.0f);
  input.insert(input.end(), samples.begin(), samples.end());
  std::optional<decltype(engine->parakeet.transcribe_samples(input))> outcome;
  std::string panic;
  try {
    outcome.emplace(engine->parakeet.transcribe_samples(input));
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    panic = "unknown panic";
  }
  if (!outcome) {
    log::error(kManagerLogTarget, "Transcription engine panicked: {}. Model has been unloaded.", panic);
    {
      std::lock_guard lock(id_mutex_);
      current_id_.reset();
    }
    emit_model_state("unloaded", std::nullopt, std::nullopt, "Engine panicked: " + panic);
    return fail("Transcription engine panicked: " + panic +
                ". The model has been unloaded and will reload on next attempt.");
  }
  // Put the engine back unless the model was changed or unloaded while it ran.
  bool same_model;
  {
    std::lock_guard lock(id_mutex_);
    same_model = current_id_ == model_id;
  }
  if (same_model) {
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(engine);
  } else {
    log::info(kManagerLogTarget, "Model changed/unloaded during transcription; dropping stale engine (was '{}')",
              model_id);
  }
  if (!outcome->ok()) return fail("Parakeet transcription failed: " + outcome->error().text());

  LanguageSource source = decide_language_source(s.selected_language, std::nullopt, languages, false);
  log::debug(kManagerLogTarget, "Output language evidence: {}", language_source_debug(source));
  return finalize_transcript_text(outcome->value().text, s, false, source, languages);
}

}  // namespace orvak::managers::transcription
