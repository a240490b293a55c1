#pragma once
// The model manager: the registry of every model the application can offer, the models
// folder, and the housekeeping that keeps both in line with the disk and the settings.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async_runtime/cancellation_token.h"
#include "managers/model/model_info.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::managers::model {

using ModelRegistry = std::map<std::string, ModelInfo>;
// A running download's cancellation token; the cancel command triggers it.
using CancelToken = async_runtime::CancellationToken;

// The two settings values the manager reads and the one it writes.
struct SelectionSettings {
  std::string selected_model;
  bool onboarding_completed = false;
};
struct SettingsAccess {
  std::function<SelectionSettings()> read;
  std::function<void(const std::string& selected_model)> write_selected_model;
};

struct ModelManagerOptions {
  // Where the selection is read and written; by default the application's settings store.
  std::optional<SettingsAccess> settings;
  // The data folder that replaces the shell's; by default the portable data folder when
  // portable mode is on.
  std::optional<std::filesystem::path> portable_data_dir;
  // The application's resource folder (holding "resources/models/..."); none = cannot resolve.
  std::optional<std::filesystem::path> resource_dir;
};

class ModelManager;
struct ModelManagerResult {
  std::shared_ptr<ModelManager> manager;
  std::string error;  // readable text when the manager could not be made
};

class ModelManager {
public:
  static ModelManagerResult create(shell::AppHandle& app, ModelManagerOptions options = {});

  const std::filesystem::path& models_dir() const { return models_dir_; }
  // The handle through which model events are emitted.
  shell::AppHandle& app() const { return app_; }

  std::optional<ModelInfo> get_model_info(const std::string& id) const;
  // Every model, in the order the user sees them.
  std::vector<ModelInfo> get_available_models() const;
  void apply_loaded_capabilities(const std::string& id, bool streaming, bool translation, bool language_detection,
                                 const std::vector<std::string>& languages);

  // Discovery of model files on disk; both only add records for ids that are not there yet.
  // The error text is the only failure: the models folder could not be listed.
  static std::optional<std::string> discover_custom_models(const std::filesystem::path& models_dir,
                                                           ModelRegistry& registry);
  static void discover_hf_cache_models(ModelRegistry& registry);

  // Whether any model of the registry is installed (start-up visibility asks this).
  bool any_model_downloaded() const;
  void mark_model_missing(const std::string& id);
  void update_download_status();
  void auto_select_model();

  // Triggers the running download's token (the download stops by itself), refreshes the
  // download state and sends "model-download-cancelled", also when no download runs.
  void cancel_download(const std::string& id);
  // Removes the model's files from the models folder and the shared cache, refreshes the
  // registry and sends "model-deleted". The error is the first removal that failed (what was
  // removed before it stays removed), or "Model not found: {id}".
  Status<> delete_model(const std::string& id);
  // Discovers models added to the models folder or the cache since start-up and merges them
  // in without overwriting live entries; then refreshes, re-checks the selection and sends
  // "models-updated". A request while another rescan runs returns at once and sends nothing.
  // Blocking: callers run it on the blocking pool.
  void rescan_local_models();

  // Shared with the download service.
  ModelRegistry snapshot() const;
  // Adds records whose id is not yet in the registry; returns how many were added.
  std::size_t merge_new(const ModelRegistry& found);
  std::shared_ptr<std::mutex> cancel_tokens_mutex() const { return cancel_mu_; }
  std::shared_ptr<std::map<std::string, CancelToken>> cancel_tokens() const { return cancel_tokens_; }
  // Told (under the tokens' lock) whenever an entry leaves the token map or a cancel is asked
  // for; a download that waits for a cancelled one of its model to stop waits on it.
  std::shared_ptr<std::condition_variable> cancel_tokens_changed() const { return cancel_cv_; }
  // How many cancels were asked for per model id (under the tokens' lock): a cancel that
  // reaches a download still waiting to start has no token to trigger, so the waiter looks here.
  std::shared_ptr<std::map<std::string, std::uint64_t>> cancel_requests() const { return cancel_requests_; }
  std::shared_ptr<std::mutex> extracting_models_mutex() const { return extracting_mu_; }
  std::shared_ptr<std::set<std::string>> extracting_models() const { return extracting_; }
  std::shared_ptr<std::atomic<bool>> rescan_in_progress() const { return rescan_in_progress_; }
  // Runs `fn` on one record under the registry lock; false when the id is unknown.
  bool update_model(const std::string& id, const std::function<void(ModelInfo&)>& fn);

private:
  ModelManager(shell::AppHandle& app, std::filesystem::path models_dir, ModelRegistry registry,
               SettingsAccess settings);

  shell::AppHandle& app_;
  std::filesystem::path models_dir_;
  mutable std::mutex registry_mu_;
  ModelRegistry available_models_;
  SettingsAccess settings_;
  std::shared_ptr<std::mutex> cancel_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, CancelToken>> cancel_tokens_ = std::make_shared<std::map<std::string, CancelToken>>();
  std::shared_ptr<std::condition_variable> cancel_cv_ = std::make_shared<std::condition_variable>();
  std::shared_ptr<std::map<std::string, std::uint64_t>> cancel_requests_ = std::make_shared<std::map<std::string, std::uint64_t>>();
  std::shared_ptr<std::mutex> extracting_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::string>> extracting_ = std::make_shared<std::set<std::string>>();
  std::shared_ptr<std::atomic<bool>> rescan_in_progress_ = std::make_shared<std::atomic<bool>>(false);
};

// The registry's first rows: sixteen built-in models, then the two Hinglish presets.
std::vector<ModelInfo> builtin_models();
std::vector<ModelInfo> hinglish_presets();
// The name under which an earlier release kept a built-in row's file in the models folder,
// when it differs from today's `filename`.
std::optional<std::string> former_filename(std::string_view id);
// Seeds one record per catalog entry whose id is not taken; returns how many were added.
std::size_t seed_catalog_models(ModelRegistry& registry);

// Display rank of an id: the two presets, then the catalog's rank map; unranked is UINT32_MAX.
std::uint32_t model_sort_rank(std::string_view id);
// The list order's comparator (true when a goes before b).
bool model_order_less(const ModelInfo& a, const ModelInfo& b);
void sort_models(std::vector<ModelInfo>& models);

bool is_non_default_catalog_quant(std::string_view repo_id, std::string_view filename);
std::string custom_model_display_name(std::string_view stem);

inline constexpr const char* kModelLogTarget = "tilvo_app_lib::managers::model";

}  // namespace orvak::managers::model
