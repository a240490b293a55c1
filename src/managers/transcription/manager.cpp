/*
 * Owns the life of the loaded transcription model, which is held either by the supervisor's worker
 * or by an in-process engine in a slot of this class. A load checks the files, releases the old
 * in-process engine, loads the new model, and only then publishes its id; an unload clears both
 * holders and the id. The id, the engine slot and the loading flag each have their own mutex, and
 * transcriptions wait on the flag. Load and unload results are announced as events, and an
 * optional watcher thread unloads an idle model.
 */
#include "managers/transcription/manager.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "log/log.h"
#include "managers/audio/audio_commands.h"
#include "managers/model/hf_cache.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/loaded_engine.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "vocalith/onnx/session.h"

namespace orvak::managers::transcription {

namespace {

namespace pr = orvak::engine_supervisor::protocol;

// Measured on the steady clock, so a change of the system time cannot distort it. Parts of a
// millisecond are cut off: 1.9 ms gives 1.
std::int64_t whole_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

vocalith::onnx::OrtAccelerator ort_value(settings::OrtAcceleratorSetting s) {
  switch (s) {
    case settings::OrtAcceleratorSetting::auto_: return vocalith::onnx::OrtAccelerator::Auto;
    case settings::OrtAcceleratorSetting::cpu: return vocalith::onnx::OrtAccelerator::Cpu;
    case settings::OrtAcceleratorSetting::cuda: return vocalith::onnx::OrtAccelerator::Cuda;
    case settings::OrtAcceleratorSetting::directml: return vocalith::onnx::OrtAccelerator::DirectMl;
    case settings::OrtAcceleratorSetting::rocm: return vocalith::onnx::OrtAccelerator::Rocm;
  }
  // Reached only by a value outside the enum, which then counts as automatic.
  return vocalith::onnx::OrtAccelerator::Auto;
}

std::string device_text(const pr::DeviceSelector& device) {
  if (auto* key = std::get_if<pr::DeviceKey>(&device)) return "Key(\"" + key->key + "\")";
  if (auto* index = std::get_if<pr::DeviceIndex>(&device)) return "Index(" + std::to_string(index->index) + ")";
  return "Auto";
}

}  // namespace

// The activity clock used when the options supply none. It is wall time and may jump back; the
// idle watcher counts a negative difference as zero.
std::int64_t system_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Constant in this build, so the emulation conditions in load_worker_model() have no effect.
bool is_arm64_emulated() { return false; }

// The comparison is with the exact sentence, so a change of the supervisor's wording must be
// repeated here. Other errors keep their own display text.
std::string engine_stopped_text(const engine_supervisor::supervisor::EngineError& e) {
  // The supervisor words a vanished engine thread its own way; users see one text for it.
  if (e.kind == engine_supervisor::supervisor::EngineError::Kind::Failed && e.text == "the transcription engine thread has ended")
    return kEngineStopped;
  return e.display();
}

// --- construction ---

Result<std::shared_ptr<TranscriptionManager>> TranscriptionManager::create(
    shell::AppHandle& app, std::shared_ptr<orvak::managers::model::ModelManager> models, ManagerOptions options) {
  // Started before the manager exists, so a failure returns with nothing to take down.
  auto supervisor = engine_supervisor::supervisor::spawn_engine_thread(!is_arm64_emulated(), options.worker_launch);
  if (!supervisor) return fail(supervisor.error());
  auto manager = std::make_shared<TranscriptionManager>(Key(), app, std::move(models), std::move(options),
                                                        std::move(*supervisor));
  // Without a watcher there is nobody to wake, so the settings listener is left out as well.
  if (manager->options_.quiet || !manager->options_.idle_watcher) return manager;
  // Any write of the settings may have changed the unload timeout: the watcher looks again.
  app.listen("store://change", [wake = std::weak_ptr<Wake>(manager->idle_wake_)](const std::string&) {
    // The listener holds only a weak reference, so it keeps nothing alive and does nothing once
    // the wake object is gone.
    if (auto w = wake.lock()) w->notify();
  });
  try {
    // A plain pointer on purpose: a shared one held by the thread would keep the manager alive,
    // and the destructor that ends the thread would never run. The pointer stays valid because the
    // destructor joins the thread.
    TranscriptionManager* self = manager.get();
    manager->watcher_ = std::thread([self] {
      pthread_setname_np(pthread_self(), "model-idle");
      self->run_idle_watcher();
    });
  } catch (const std::system_error& e) {
    // The manager is released on this return; its watcher is not joinable then, so the destructor
    // skips that join.
    return fail(std::string("failed to start the idle watcher thread: ") + e.what());
  }
  return manager;
}

TranscriptionManager::TranscriptionManager(Key, shell::AppHandle& app,
                                           std::shared_ptr<orvak::managers::model::ModelManager> models, ManagerOptions options,
                                           engine_supervisor::supervisor::EngineSupervisor supervisor)
    : app_(app), models_(std::move(models)), options_(std::move(options)), supervisor_(std::move(supervisor)) {
  // The idle watcher calls the clock without testing it, so an empty one must be replaced here.
  if (!options_.clock) options_.clock = system_clock_ms;
  touch();
}

TranscriptionManager::~TranscriptionManager() {
  // Closing comes before joining: it makes the watcher's wait return false and its loop end.
  // Joining first could wait forever on a sleeping thread.
  idle_wake_->close();
  if (watcher_.joinable()) {
    watcher_.join();
    log::debug(kManagerLogTarget, "Idle watcher thread joined successfully");
  }
  // A std::thread destroyed while still joinable terminates the process, so this one is joined
  // too.
  if (engine_init_.joinable()) engine_init_.join();
}

// --- events and state ---

void TranscriptionManager::emit_model_state(const char* event_type, const std::optional<std::string>& id,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& error) {
  // A quiet manager changes its state as usual but announces nothing.
  if (options_.quiet) return;
  transcription::emit_model_state(app_, ModelStateEvent{event_type, id, name, error});
}

void emit_model_state(shell::AppHandle& app, const ModelStateEvent& event) {
  // An absent value is sent as JSON null instead of being left out, so all four keys are in every
  // payload.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::ordered_json payload;
  payload["event_type"] = event.event_type;
  payload["model_id"] = opt(event.model_id);
  payload["model_name"] = opt(event.model_name);
  payload["error"] = opt(event.error);
  app.emit("model-state-changed", payload.dump());
}

// Returns a copy made under the lock; the id may already have changed when the caller looks at it.
std::optional<std::string> TranscriptionManager::current_model_id() const {
  std::lock_guard lock(id_mutex_);
  return current_id_;
}

std::optional<engine_supervisor::protocol::LoadedInfo> TranscriptionManager::loaded_worker_info() const {
  return supervisor_.loaded_model();
}

// Also false while an in-process engine is transcribing, because transcribe() takes it out of the
// slot for the run.
bool TranscriptionManager::has_loaded_engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_ != nullptr;
}

bool TranscriptionManager::is_model_loaded() const { return loaded_worker_info().has_value() || has_loaded_engine(); }

std::optional<std::string> TranscriptionManager::bound_backend() const {
  // The worker is asked first, in the same order of preference as in transcribe().
  if (auto info = loaded_worker_info()) return info->backend;
  if (has_loaded_engine()) return std::string("onnx");
  return std::nullopt;
}

// --- the loading flag ---

LoadingGuard::~LoadingGuard() {
  // A guard with a null pointer has no mark to take back.
  if (manager_) manager_->end_loading();
}

void TranscriptionManager::end_loading() {
  {
    std::lock_guard lock(loading_mutex_);
    // Changed under the mutex so that a waiter cannot miss it between its test and its sleep. The
    // notification follows after the unlock, so woken threads need not queue for the mutex held
    // here.
    loading_ = false;
  }
  loading_done_.notify_all();
}

// Waits for a running load, then sets the flag under the same hold of the lock, so only one of
// several waiters gets through. The returned guard clears the flag when it is destroyed.
LoadingGuard TranscriptionManager::begin_loading() {
  std::unique_lock lock(loading_mutex_);
  loading_done_.wait(lock, [&] { return !loading_; });
  loading_ = true;
  return LoadingGuard(*this);
}

// The variant that does not wait: nullopt means a load is already marked, perhaps by the caller
// itself.
std::optional<LoadingGuard> TranscriptionManager::try_begin_loading() {
  std::lock_guard lock(loading_mutex_);
  if (loading_) return std::nullopt;
  loading_ = true;
  // The temporary guard is moved into the optional while the mutex is still held. This relies on
  // the move clearing its pointer; otherwise its destructor would call end_loading() and lock the
  // same mutex again.
  return LoadingGuard(*this);
}

bool TranscriptionManager::is_loading() const {
  std::lock_guard lock(loading_mutex_);
  return loading_;
}

void TranscriptionManager::wait_for_loading() {
  std::unique_lock lock(loading_mutex_);
  loading_done_.wait(lock, [&] { return !loading_; });
}

// --- accelerators ---

void apply_accelerator_settings(shell::AppHandle& app) {
  // The ORT choice is handed to the library here. The other preference is only logged, as
  // load_worker_model() reads it from the settings itself.
  const settings::AppSettings s = settings::get_settings(app);
  log::info(kManagerLogTarget, "murmex.core accelerator preference: {} (applied on next model load)",
            settings::debug_name(s.transcribe_accelerator));
  vocalith::onnx::set_ort_accelerator(ort_value(s.ort_accelerator));
  log::info(kManagerLogTarget, "ORT accelerator set to: {}", settings::written_name(s.ort_accelerator));
}

// --- loading ---

namespace {

// Whether something is at the path. A look that fails for another reason than absence (a folder
// it may not search, a loop of links) is that reason, so that an unreadable model is not taken
// for a missing one.
Result<bool> present(const std::filesystem::path& path) {
  std::error_code ec;
  const bool there = std::filesystem::exists(path, ec);
  // Both codes mean absence: the second arises when a parent in the path is a plain file. Any
  // other code becomes the error.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return fail(ec.message());
  return there;
}

}  // namespace

// Finds the file or folder to load, reading the registry record afresh. Only real absence marks
// the model missing; a path that cannot be examined gives a separate error and leaves the record
// alone.
Result<std::filesystem::path> TranscriptionManager::resolve_model_files(const std::string& model_id) {
  namespace fs = std::filesystem;
  auto unreadable = [&](const std::string& why) -> Result<fs::path> {
    return fail("Model file cannot be read (" + why + "): " + model_id);
  };
  auto current = models_->get_model_info(model_id);
  if (!current) return fail("Model not found: " + model_id);
  if (!current->is_downloaded) return fail("Model not available: " + model_id);
  if (current->is_downloading) return fail("Model is currently downloading: " + model_id);
  const fs::path path = models_->models_dir() / current->filename;
  // An unfinished download sits beside its target: "x.bin" has "x.bin.partial".
  const fs::path partial = models_->models_dir() / (current->filename + ".partial");
  std::error_code ec;
  // A model folder is one whatever its source: one downloaded from the hub appears only once its
  // every file is in place, and one unpacked from an archive is incomplete while its partial
  // archive lies beside it.
  if (current->is_directory) {
    if (fs::is_directory(path, ec)) {
      if (fs::exists(partial, ec)) return fail("Model directory is incomplete: " + model_id);
      return path;
    }
    models_->mark_model_missing(model_id);
    return fail("Complete model directory not found: " + model_id);
  }
  if (auto* hf = orvak::managers::model::as_hugging_face(current->source)) {
    // The shared Hugging Face cache is preferred over a copy in the models folder.
    if (auto cached = orvak::managers::model::resolve_hf_cache_file(hf->repo_id, hf->revision, current->filename)) return *cached;
    auto there = present(path);
    if (!there) return unreadable(there.error());
    if (!*there) {
      // A copy under the name an earlier release used still serves.
      if (auto former = orvak::managers::model::former_filename(model_id)) {
        if (fs::path old = models_->models_dir() / *former; fs::exists(old, ec)) return old;
      }
      models_->mark_model_missing(model_id);
      return fail("Complete model file not found in HF cache or models dir: " + model_id);
    }
    if (fs::exists(partial, ec)) fs::remove(partial, ec);  // a leftover of an earlier download
    return path;
  }
  auto there = present(path);
  if (!there) return unreadable(there.error());
  if (!*there) {
    models_->mark_model_missing(model_id);
    return fail("Complete model file not found: " + model_id);
  }
  // Unlike for a hub file, whose leftover is deleted above, a partial file here means that the
  // model itself is not complete.
  if (fs::exists(partial, ec)) return fail("Model file is incomplete: " + model_id);
  return path;
}

// If a load is already marked, this neither waits nor fails, because the mark may be the caller's
// own and waiting for it would never end. A mark made here lasts until the method returns, on
// every path.
Status<> TranscriptionManager::load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) {
  // A load that no caller marked marks itself, so a transcription that starts meanwhile waits
  // for it instead of finding no model.
  auto own_mark = try_begin_loading();
  apply_accelerator_settings(app_);
  const auto started = std::chrono::steady_clock::now();
  log::debug(kManagerLogTarget, "Starting to load model: {}", model_id);
  emit_model_state("loading_started", model_id, std::nullopt, std::nullopt);
  auto info = models_->get_model_info(model_id);
  // Handled apart from the later failures, since without a record there is no name to put in the
  // event.
  if (!info) {
    std::string message = "Model not found: " + model_id;
    emit_model_state("loading_failed", model_id, std::nullopt, message);
    return fail(message);
  }
  // Every later failure goes through here, so that each loading_started is followed by a
  // loading_failed with the same message the caller gets.
  auto failed = [&](std::string message) -> Status<> {
    emit_model_state("loading_failed", model_id, info->name, message);
    return fail(std::move(message));
  };
  if (!info->is_downloaded) return failed("Model not downloaded");
  // Done before anything is released, so a missing or incomplete file leaves the present model
  // loaded.
  auto path = resolve_model_files(model_id);
  if (!path) return failed(path.error());

  {
    // Declared before the lock and so destroyed after it: the old engine is torn down with the
    // mutex already free.
    std::unique_ptr<SpeechEngine> dropped;
    std::lock_guard lock(engine_mutex_);
    dropped = std::move(engine_);
  }
  const bool in_process = info->engine_type != orvak::managers::model::EngineType::MurmexCore;
  // The worker must let go of its model first, because transcribe() prefers the worker and would
  // go on using the old one. The reply is awaited before the new engine is loaded.
  if (in_process) {
    if (auto pending = unload_worker_model()) pending->recv();
  }
  {
    // Cleared before the load, so a failed load leaves no id behind, and a transcription still
    // running on the old engine finds the id changed and drops that engine.
    std::lock_guard lock(id_mutex_);
    current_id_.reset();
  }

  // Stays null for a worker model, which leaves the slot empty below.
  std::unique_ptr<SpeechEngine> engine;
  if (in_process) {
    auto loaded = load_engine(info->engine_type, *path, model_id);
    if (!loaded) return failed(loaded.error());
    engine = std::move(*loaded);
  } else if (auto st = load_worker_model(*info, *path, device_index); !st) {
    return failed(st.error());
  }
  {
    std::lock_guard lock(engine_mutex_);
    engine_ = std::move(engine);
  }
  {
    std::lock_guard lock(id_mutex_);
    current_id_ = model_id;
  }
  // The activity time is renewed before the watcher is woken, so its next pass does not measure
  // from the last use of the former model.
  touch();
  idle_wake_->notify();  // the idle limit counts from now
  emit_model_state("loading_completed", model_id, info->name, std::nullopt);
  log::debug(kManagerLogTarget, "Successfully loaded transcription model: {} (took {}ms)", model_id, whole_ms(started));
  return done;
}

Status<> TranscriptionManager::load_worker_model(const orvak::managers::model::ModelInfo& info, const std::filesystem::path& path,
                                                 std::optional<std::uint64_t> device_index) {
  engine_supervisor::supervisor::ModelSpec spec;
  spec.path = path.string();
  // A device index from the caller overrides the accelerator settings altogether.
  if (device_index) {
    spec.device = pr::DeviceIndex{*device_index};
    spec.backend = pr::Backend::Auto;
  } else {
    const settings::AppSettings s = settings::get_settings(app_);
    using Accel = settings::TranscribeAcceleratorSetting;
    const bool emulated = is_arm64_emulated();
    // A saved device key counts only while the GPU is the chosen accelerator; a key left over from
    // earlier is ignored under the CPU or automatic choice.
    if (s.transcribe_accelerator == Accel::gpu && !emulated && s.transcribe_gpu_device) {
      spec.device = pr::DeviceKey{*s.transcribe_gpu_device};
      spec.backend = pr::Backend::Auto;
    } else {
      spec.device = pr::DeviceAuto{};
      const bool on_cpu = s.transcribe_accelerator == Accel::cpu || emulated;
      spec.backend = on_cpu ? pr::Backend::Cpu : pr::Backend::Auto;
      // A CPU choice starts a CPU-only worker: it initialises no GPU back end at all.
      spec.cpu_only = on_cpu;
    }
  }
  // Both texts are made now because the spec is moved into the load call, and the log line after
  // it still needs them.
  const std::string requested = spec.backend == pr::Backend::Cpu ? "Cpu" : "Auto";
  const std::string device = device_text(spec.device);
  auto got = supervisor_.load(std::move(spec));
  if (!got) return fail("Failed to load model " + info.id + ": " + engine_stopped_text(got.error()));
  const pr::LoadedInfo& loaded = *got;
  const auto& caps = loaded.capabilities;
  // The registry record takes over what the loaded model reports about itself.
  models_->apply_loaded_capabilities(info.id, caps.supports_streaming, caps.supports_translate,
                                     caps.supports_language_detect, caps.languages);
  log::info(kManagerLogTarget,
            "Loaded murmex-core model '{}' (requested {}, requested device {}, bound backend '{}', bound device "
            "'{}', supports_streaming={}, supports_translate={}, supports_language_detect={})",
            info.id, requested, device, loaded.backend, loaded.device, bool_text(caps.supports_streaming),
            bool_text(caps.supports_translate), bool_text(caps.supports_language_detect));
  return done;
}

// --- unloading ---

std::optional<Receiver<engine_supervisor::supervisor::Ack>> TranscriptionManager::unload_worker_model() {
  // The supervisor bumps its unload counter, forgets the loaded model and queues the unload
  // under one hold of its state lock.
  return supervisor_.unload();
}

// Empties both holders and the id without waiting for the worker. The caller may wait on the
// returned receiver; nullopt means there is nothing to wait for.
std::optional<Receiver<engine_supervisor::supervisor::Ack>> TranscriptionManager::release_engine() {
  auto pending = unload_worker_model();
  {
    std::unique_ptr<SpeechEngine> dropped;
    std::lock_guard lock(engine_mutex_);
    dropped = std::move(engine_);
  }
  {
    std::lock_guard lock(id_mutex_);
    // A transcription running meanwhile has its engine outside the slot; the cleared id is what
    // makes it drop that engine instead of putting it back.
    current_id_.reset();
  }
  emit_model_state("unloaded", std::nullopt, std::nullopt, std::nullopt);
  return pending;
}

// The waiting form of the release: it returns after the worker's reply, if one is due.
void TranscriptionManager::unload_model() {
  const auto started = std::chrono::steady_clock::now();
  log::debug(kManagerLogTarget, "Starting to unload model");
  if (auto pending = release_engine()) pending->recv();
  log::debug(kManagerLogTarget, "Model unloaded manually (took {}ms)", whole_ms(started));
}

// Acts only under the "immediately" setting. The idle watcher ignores that setting, so this call
// after each piece of work takes its place.
void TranscriptionManager::maybe_unload_immediately(const std::string& reason) {
  if (options_.quiet) return;
  if (settings::get_settings(app_).model_unload_timeout != settings::ModelUnloadTimeout::immediately) return;
  if (!is_model_loaded()) return;
  log::info(kManagerLogTarget, "Immediately unloading model after {}", reason);
  release_engine();  // the worker's acknowledgement is not awaited
}

void TranscriptionManager::handle_worker_model_lost(const std::string& model_id, const std::string& error) {
  // A model still loaded means only that one run failed, and nothing is cleared.
  if (loaded_worker_info()) return;
  {
    std::lock_guard lock(id_mutex_);
    // Another load or unload has changed the id since the run began, so the state is no longer
    // this run's to reset.
    if (current_id_ != model_id) return;
    current_id_.reset();
  }
  log::warn(kManagerLogTarget, "Transcription model '{}' is no longer loaded: {}", model_id, error);
  emit_model_state("unloaded", std::nullopt, std::nullopt, error);
}

bool TranscriptionManager::recording_now() {
  // A callback in the options replaces the query to the audio side. The watcher counts recording
  // as use, so a model is not unloaded in the middle of one.
  if (options_.is_recording) return options_.is_recording();
  return audio::is_recording(app_);
}

}  // namespace orvak::managers::transcription
