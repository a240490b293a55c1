/*
 * Builds the model registry at start-up and guards it afterwards. create() finds the data folder,
 * fills the registry from built-in rows, presets, catalog and discovered files, brings older or
 * bundled files into place, then refreshes the download state and settles the selection. After
 * that the methods reach the registry under registry_mu_ and hand out copies, so callers never
 * hold a reference into it.
 */
#include "managers/model/model_manager.h"

#include <fmt/format.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "log/log.h"
#include "managers/model/model_offer.h"
#include "portable/portable.h"
#include "resource_dir/resource_dir.h"
#include "settings/settings.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResourceModelFiles[] = {"ggml-small.bin"};

std::optional<fs::path> default_resource_dir() { return resource_dir::resource_root(); }

// "resources/..." in the application's resource folder, or the reason it cannot be resolved.
std::optional<fs::path> resolve_resource(const std::optional<fs::path>& dir, std::string_view rel, std::string& why) {
  if (!dir) {
    why = "the application's resource folder is unknown";
    return std::nullopt;
  }
  return *dir / "resources" / std::string(rel);
}

// Copies bundled models into the models folder and returns the error text of the first copy that
// fails. An unknown resource folder is no error here: the model is just skipped.
std::optional<std::string> copy_resource_models(const fs::path& models_dir, const std::optional<fs::path>& res) {
  for (const char* name : kResourceModelFiles) {
    std::string why;
    auto src = resolve_resource(res, fmt::format("models/{}", name), why);
    std::error_code ec;
    // A file already in the models folder is left as it is, so a second start copies nothing.
    if (!src || !fs::exists(*src, ec) || fs::exists(models_dir / name, ec)) continue;
    log::info(kModelLogTarget, "Migrating bundled model {} to user directory", name);
    fs::copy_file(*src, models_dir / name, fs::copy_options::none, ec);
    if (ec) return ec.message();
    log::info(kModelLogTarget, "Successfully migrated {}", name);
  }
  return std::nullopt;
}

// Turns the old single GigaAM file into a folder holding the model and its vocabulary. Returns
// none when there is nothing to do or all went well, otherwise the error text, which makes
// create() fail.
std::optional<std::string> migrate_gigaam(const fs::path& models_dir, const std::optional<fs::path>& res) {
  fs::path old_file = models_dir / "giga-am-v3.int8.onnx";
  fs::path new_dir = models_dir / "giga-am-v3-int8";
  std::error_code ec;
  // Both conditions are needed: the old file is there and the new folder is not. After a finished
  // migration the first no longer holds.
  if (!fs::exists(old_file, ec) || fs::exists(new_dir, ec)) return std::nullopt;
  log::info(kModelLogTarget, "Migrating GigaAM from single-file to directory format");
  std::string why;
  auto vocab = resolve_resource(res, "models/gigaam_vocab.txt", why);
  // The path is resolved before anything is moved, so an unknown resource folder leaves the old
  // file in place.
  if (!vocab) return fmt::format("Failed to resolve GigaAM vocab path: {}", why);
  if (log::enabled(kModelLogTarget, log::Level::info)) {
    log::info(kModelLogTarget, "Resolved vocab path: {} (exists: {})", vocab->string(), fs::exists(*vocab, ec));
    log::info(kModelLogTarget, "Old file: {} (exists: {})", old_file.string(), fs::exists(old_file, ec));
    log::info(kModelLogTarget, "New dir: {} (exists: {})", new_dir.string(), fs::exists(new_dir, ec));
  }
  fs::create_directories(new_dir, ec);
  if (ec) return ec.message();
  fs::rename(old_file, new_dir / "model.int8.onnx", ec);
  if (ec) return ec.message();
  fs::copy_file(*vocab, new_dir / "vocab.txt", fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.message();
  // A leftover partial download of the old file has no more use; a failed removal does not fail
  // the migration.
  fs::remove(models_dir / "giga-am-v3.int8.onnx.partial", ec);
  log::info(kModelLogTarget, "GigaAM migration complete");
  return std::nullopt;
}

// The default settings access. Both functions hold a reference to the application handle, so the
// handle must outlive the manager that keeps them.
SettingsAccess app_settings(shell::AppHandle& app) {
  SettingsAccess access;
  access.read = [&app] {
    auto s = settings::get_settings(app);
    return SelectionSettings{s.selected_model, s.onboarding_completed};
  };
  access.write_selected_model = [&app](const std::string& id) {
    settings::update_settings(app, [&id](settings::AppSettings& s) { s.selected_model = id; });
  };
  return access;
}

}  // namespace

std::size_t seed_catalog_models(ModelRegistry& registry) {
  std::size_t count = 0;
  for (const auto& entry : catalog::catalog_entries()) {
    // An id already taken keeps its record, so built-in rows and presets win over catalog entries
    // as long as they are inserted first.
    if (registry.count(entry.id)) continue;
    auto info = catalog::model_info_from_catalog(entry, catalog::default_quant_file(entry), {});
    registry.emplace(entry.id, std::move(info));
    ++count;
  }
  return count;
}

ModelManager::ModelManager(shell::AppHandle& app, fs::path models_dir, ModelRegistry registry, SettingsAccess settings)
    : app_(app), models_dir_(std::move(models_dir)), available_models_(std::move(registry)), settings_(std::move(settings)) {}

ModelManagerResult ModelManager::create(shell::AppHandle& app, ModelManagerOptions options) {
  ModelManagerResult result;
  // The folder given in the options comes first, then the portable one, then the application's
  // own.
  auto portable_dir = options.portable_data_dir ? options.portable_data_dir : portable::portable_data_dir();
  fs::path data_dir = portable_dir ? *portable_dir : app.app_data_dir();
  if (data_dir.empty()) {
    result.error = "Failed to get app data dir: no application data folder";
    return result;
  }
  fs::path models_dir = data_dir / "models";
  std::error_code ec;
  if (!fs::exists(models_dir, ec)) {
    fs::create_directories(models_dir, ec);
    if (ec) {
      result.error = ec.message();
      return result;
    }
  }

  ModelRegistry registry;
  // Order decides who wins: insert_or_assign lets a preset replace a built-in row with the same
  // id, while the later sources only add ids not yet taken.
  for (auto& m : builtin_models()) registry.insert_or_assign(m.id, m);
  for (auto& m : hinglish_presets()) registry.insert_or_assign(m.id, m);
  std::size_t seeded = seed_catalog_models(registry);
  log::info(kModelLogTarget, "Seeded {} catalog model(s) into the registry", seeded);
  // A models folder that cannot be listed only costs the custom models; the start goes on.
  if (auto err = discover_custom_models(models_dir, registry)) log::warn(kModelLogTarget, "Failed to discover custom models: {}", *err);
  discover_hf_cache_models(registry);
  // A model this build cannot run is never recommended, whatever its row or catalog entry
  // says: a new user would otherwise be sent to a download that cannot work.
  for (auto& [id, m] : registry) {
    // Runs after all sources have been added, so discovered files are covered as well as rows and
    // catalog entries.
    if (!model_offer(m).runnable) m.is_recommended = false;
  }

  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<ModelManager> manager(new ModelManager(app, models_dir, std::move(registry), options.settings ? std::move(*options.settings) : app_settings(app)));

  auto res = options.resource_dir ? options.resource_dir : default_resource_dir();
  // Files are put in place before the download state is refreshed and a model selected. On failure
  // the result has the error and no manager.
  if (auto err = copy_resource_models(models_dir, res)) {
    result.error = *err;
    return result;
  }
  if (auto err = migrate_gigaam(models_dir, res)) {
    result.error = *err;
    return result;
  }
  manager->update_download_status();
  manager->auto_select_model();
  result.manager = std::move(manager);
  return result;
}

std::optional<ModelInfo> ModelManager::get_model_info(const std::string& id) const {
  std::lock_guard lock(registry_mu_);
  auto it = available_models_.find(id);
  if (it == available_models_.end()) return std::nullopt;
  return it->second;
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::vector<ModelInfo> list;
  {
    std::lock_guard lock(registry_mu_);
    list.reserve(available_models_.size());
    for (const auto& [id, m] : available_models_) list.push_back(m);
  }
  // Sorting works on the copy after the lock is released, so other threads wait only for the
  // copying.
  sort_models(list);
  return list;
}

// Replaces the record's declared abilities with those given for the loaded model. An unknown id is
// ignored.
void ModelManager::apply_loaded_capabilities(const std::string& id, bool streaming, bool translation,
                                             bool language_detection, const std::vector<std::string>& languages) {
  auto normalized = normalize_language_codes(languages);
  // Ids starting with "orvak-" count as presets: translation stays off and their own language list
  // and selection flag are kept.
  bool preset = id.rfind("orvak-", 0) == 0;
  std::lock_guard lock(registry_mu_);
  auto it = available_models_.find(id);
  if (it == available_models_.end()) return;
  ModelInfo& m = it->second;
  m.supports_streaming = streaming;
  m.supports_translation = preset ? false : translation;
  m.supports_language_detection = language_detection;
  // An empty list says nothing about languages, so the record keeps what it had.
  if (!normalized.empty() && !preset) {
    // A choice needs more than one language: "zh-Hans" and "zh-Hant" merge into "zh", so the size
    // is 1 and the flag false; "en" and "de" make it true. The size is read before the list is
    // moved away.
    m.supports_language_selection = normalized.size() != 1;
    m.supported_languages = std::move(normalized);
  }
}

bool ModelManager::any_model_downloaded() const {
  std::lock_guard lock(registry_mu_);
  for (const auto& [id, m] : available_models_)
    if (m.is_downloaded) return true;
  return false;
}

void ModelManager::mark_model_missing(const std::string& id) {
  bool removed;
  {
    std::lock_guard lock(registry_mu_);
    auto it = available_models_.find(id);
    if (it == available_models_.end()) return;
    const ModelInfo& m = it->second;
    const auto* hf = as_hugging_face(m.source);
    // Custom models and catalog files of another quantization are dropped from the registry, since
    // they are listed because a file was found. Other rows stay and are only marked as not
    // downloaded.
    removed = m.is_custom || (hf && is_non_default_catalog_quant(hf->repo_id, m.filename));
    if (removed) available_models_.erase(it);
    else it->second.is_downloaded = false;
  }
  if (removed) log::info(kModelLogTarget, "Removing vanished discovered model '{}'", id);
  else log::info(kModelLogTarget, "Marking model '{}' as unavailable on disk", id);
  // Sent after the lock is released: the mutex is not recursive, so a listener that asks for the
  // model list on this thread would otherwise block.
  app_.emit("models-updated", "null");
}

ModelRegistry ModelManager::snapshot() const {
  std::lock_guard lock(registry_mu_);
  return available_models_;
}

std::size_t ModelManager::merge_new(const ModelRegistry& found) {
  std::lock_guard lock(registry_mu_);
  std::size_t added = 0;
  for (const auto& [id, m] : found) {
    // emplace leaves an existing record untouched, so live download flags survive a merge.
    if (available_models_.emplace(id, m).second) ++added;
  }
  return added;
}

bool ModelManager::update_model(const std::string& id, const std::function<void(ModelInfo&)>& fn) {
  std::lock_guard lock(registry_mu_);
  auto it = available_models_.find(id);
  if (it == available_models_.end()) return false;
  // The function runs with registry_mu_ held, so it must not call a method that takes the same
  // lock.
  fn(it->second);
  return true;
}

}  // namespace orvak::managers::model
