#pragma once
// The transcription manager: the one owner of the loaded speech model. It loads a model by id,
// runs it over a whole recording and unloads it; callers never see which engine runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::model {
class ModelManager;
struct ModelInfo;
}  // namespace orvak::model

namespace orvak::managers::transcription {

inline constexpr std::string_view kManagerLogTarget = "tilvo_app_lib::managers::transcription";

class TranscriptionManager {
public:
  // A quiet manager emits no "model-state-changed" events.
  TranscriptionManager(shell::AppHandle& app, std::shared_ptr<orvak::model::ModelManager> models, bool quiet);
  ~TranscriptionManager();

  // `device_index` picks a compute device of the native engine; in-process engines ignore it.
  Status<> load_model(const std::string& model_id, std::optional<std::uint64_t> device_index = std::nullopt);
  // Mono 16 kHz samples to the finished transcript text (possibly empty).
  Result<std::string> transcribe(std::vector<float> samples);
  void unload_model();

  std::optional<std::string> current_model_id() const;
  bool is_model_loaded() const;
  // "onnx" for an in-process engine, none when nothing is loaded.
  std::optional<std::string> bound_backend() const;

private:
  struct Engine;
  Result<std::filesystem::path> resolve_model_files(const orvak::model::ModelInfo& info);
  void emit_model_state(const char* event_type, const std::optional<std::string>& id,
                        const std::optional<std::string>& name, const std::optional<std::string>& error);

  shell::AppHandle& app_;
  std::shared_ptr<orvak::model::ModelManager> models_;
  bool quiet_;
  std::atomic<std::int64_t> last_activity_ms_{0};

  std::mutex loading_mutex_;
  std::condition_variable loading_cv_;
  bool loading_ = false;

  mutable std::mutex engine_mutex_;
  std::unique_ptr<Engine> engine_;

  mutable std::mutex id_mutex_;
  std::optional<std::string> current_id_;
};

}  // namespace orvak::managers::transcription
